import { describe, expect, it } from "vitest";
import type { BeautifiedItem } from "../document/types";
import { chosenCandidate, edited, editorFontSize, editSource, offeredCandidates, shownLatex, toggledFormula } from "./beautified";

const block = (fields: Partial<BeautifiedItem>): BeautifiedItem => ({
  id: "bt_1",
  x: 10,
  y: 20,
  width: 120,
  height: 40,
  text: "x^2 + 1",
  latex: "x^{2} + 1",
  isFormula: true,
  fontStyle: "patrick",
  fontSize: 28,
  color: "#0f172a",
  candidates: ["x^2 + 1"],
  engineUsed: "winrt_ocr",
  originalStrokes: [],
  ...fields,
});

/** Applies a change the way the overlay does: a patch laid over the block. */
const apply = (b: BeautifiedItem, change: Partial<BeautifiedItem>) => ({ ...b, ...change });

describe("beautified block", () => {
  it("keeps its LaTeX when the formula is turned off and on again", () => {
    const formula = block({});
    const asText = apply(formula, toggledFormula(formula));
    expect([asText.isFormula, asText.latex, asText.text]).toEqual([false, "x^{2} + 1", "x^2 + 1"]);
    const back = apply(asText, toggledFormula(asText));
    expect([back.isFormula, back.latex]).toEqual([true, "x^{2} + 1"]);
  });

  it("reads its text as LaTeX when it becomes a formula without any", () => {
    const text = block({ isFormula: false, latex: null, text: "2H2 + O2 -> 2H2O" });
    expect(toggledFormula(text)).toEqual({ isFormula: true, latex: "2H2 + O2 \\rightarrow 2\\mathrm{H_{2}O}" });
    expect(shownLatex(text)).toBe("2H2 + O2 \\rightarrow 2\\mathrm{H_{2}O}");
  });

  it.each([
    [["a"], []],
    [["a", "b"], ["a", "b"]],
    [["a", "b", "c", "d", "e"], ["a", "b", "c"]],
  ])("offers %j as %j", (candidates, offered) => {
    expect(offeredCandidates(block({ candidates }))).toEqual(offered);
  });

  it.each([
    ["a formula", true, "x^2 - 1", { text: "x^2 - 1", latex: "x^{2} - 1" }],
    ["a text", false, "xin chào", { text: "xin chào" }],
  ])("choosing a candidate of %s", (_label, isFormula, candidate, change) => {
    expect(chosenCandidate(block({ isFormula }), candidate)).toEqual(change);
  });

  it.each([
    ["a formula edits its LaTeX and text", { isFormula: true }, "x^{2} + 1", { text: "y", latex: "y" }],
    ["a formula without LaTeX edits its text", { isFormula: true, latex: null }, "x^2 + 1", { text: "y", latex: "y" }],
    ["a text edits only its text", { isFormula: false }, "x^2 + 1", { text: "y" }],
  ])("%s", (_label, fields, source, change) => {
    const b = block(fields);
    expect(editSource(b)).toBe(source);
    expect(edited(b, "y")).toEqual(change);
  });

  it.each([
    [16, 14],
    [24, 18],
    [40, 24],
  ])("edits a %d px block at %d px", (size, editor) => {
    expect(editorFontSize(size)).toBe(editor);
  });
});

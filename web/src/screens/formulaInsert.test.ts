import { describe, expect, it } from "vitest";
import { formulaBox, insertChip, QUADRATIC_FORMULA, typedFormulaBlock } from "./formulaInsert";

const PAGE = { width: 1280, height: 820 };

describe("formula dialog", () => {
  it.each([
    ["a selection is replaced, caret in the first braces", "x = 2a", 4, 6, "\\frac{}{}", "x = \\frac{}{}", 10],
    ["a bare caret inserts there", "ab", 1, 1, "\\sqrt{}", "a\\sqrt{}b", 7],
    ["a chip without braces leaves the caret after it", "a b", 1, 1, "\\le ", "a\\le  b", 5],
    ["braces with content are not empty braces", "", 0, 0, "\\int_{a}^{b} ", "\\int_{a}^{b} ", 13],
    ["a reversed selection", "abc", 3, 1, "^{}", "a^{}", 3],
    ["a selection past the end", "ab", 5, 9, "_{}", "ab_{}", 4],
  ])("%s", (_label, value, start, end, text, next, caret) => {
    expect(insertChip(value, start, end, text)).toEqual({ value: next, caret });
  });

  it.each([
    ["the quadratic formula", QUADRATIC_FORMULA, 26, { x: 389, y: 262, width: 503, height: 57 }],
    ["one character", "x", 26, { x: 560, y: 262, width: 160, height: 57 }],
    ["a very long formula", "x+".repeat(200), 40, { x: 60, y: 262, width: 1160, height: 88 }],
  ])("places %s", (_label, latex, size, box) => {
    expect(formulaBox(latex, size, PAGE)).toEqual(box);
  });

  it.each([
    ["centred, as drawn", { width: 503, height: 81 }, { x: 389, y: 262, width: 503, height: 81 }],
    ["wider than the guess, still wholly on the page", { width: 1230, height: 81 }, { x: 48, y: 262, width: 1230, height: 81 }],
    ["wider than the page, from its left edge", { width: 1400, height: 81 }, { x: 0, y: 262, width: 1400, height: 81 }],
  ])("places a formula measured as drawn: %s", (_label, drawn, box) => {
    expect(formulaBox(QUADRATIC_FORMULA, 26, PAGE, drawn)).toEqual(box);
  });

  it("keeps the block inside a small surface's margins", () => {
    expect(formulaBox("x", 20, { width: 200, height: 100 })).toEqual({ x: 48, y: 60, width: 160, height: 44 });
  });

  it("places a typed formula as a print-style block with no ink to give back", () => {
    expect(typedFormulaBlock("bf_1", "x^{2}", 32, "#dc2626", PAGE)).toEqual({
      id: "bf_1",
      x: 560,
      y: 262,
      width: 160,
      height: 70,
      text: "x^{2}",
      latex: "x^{2}",
      isFormula: true,
      fontStyle: "print",
      fontSize: 32,
      color: "#dc2626",
      candidates: ["x^{2}"],
      engineUsed: "manual",
      originalStrokes: [],
    });
  });
});

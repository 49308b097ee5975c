import { describe, expect, it } from "vitest";
import { buildPage } from "../document/build";
import type { BeautifiedItem, Page, Stroke, TextBox } from "../document/types";
import {
  formulaPlace,
  layoutStudySheets,
  recognitionLayout,
  recognitionStroke,
  SHEET_EMPTY,
  slideLines,
  studyEntries,
  wrapWords,
} from "./rasterLayout";

// Every character 10 units wide: widths are easy to reason about.
const measure = (t: string) => t.length * 10;

describe("wrapWords", () => {
  it.each([
    ["aaa bbb ccc", 70, ["aaa bbb", "ccc"]],
    ["aaa bbb ccc", 69, ["aaa", "bbb", "ccc"]],
    ["  aaa\n\tbbb  ", 1000, ["aaa bbb"]],
    ["averyveryverylongword x", 50, ["averyveryverylongword", "x"]],
    ["", 100, []],
  ])("%j at %d", (text, width, lines) => {
    expect(wrapWords(text, width, measure)).toEqual(lines);
  });
});

describe("slideLines", () => {
  it("shows only the first 14 of 20 paragraphs, bulleted, 28 units apart from 118", () => {
    const paragraphs = Array.from({ length: 20 }, (_, i) => `p${i + 1}`);
    const lines = slideLines(paragraphs, measure);
    expect(lines.map((l) => l.text)).toEqual(paragraphs.slice(0, 14).map((p) => `• ${p}`));
    expect(lines.map((l) => l.y).slice(0, 3)).toEqual([118, 146, 174]);
  });

  it("wraps a long paragraph at 640 units and continues below it", () => {
    const long = Array.from({ length: 30 }, () => "word").join(" ");
    const lines = slideLines([long, "next"], measure);
    expect(lines.every((l) => measure(l.text) <= 640)).toBe(true);
    expect(lines.at(-1)).toEqual({ text: "• next", y: 118 + 28 * (lines.length - 1) });
  });
});

function item(over: Partial<BeautifiedItem>): BeautifiedItem {
  return {
    id: "bi_1", x: 0, y: 0, width: 100, height: 40, text: "", latex: null, isFormula: false, fontStyle: "print",
    fontSize: 24, color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [], ...over,
  };
}
const box = (text: string): TextBox => ({ id: "tx", x: 0, y: 0, width: 200, text, color: "#000", fontSize: 20 });
let ids = 0;
const page = (over: Partial<Page>): Page => ({ ...buildPage("p", "white", "pg", (p) => `${p}_${++ids}`), ...over });

describe("study sheet", () => {
  it("lists recognised items, then text boxes, page by page; formulas by their plain reading", () => {
    const pages = [
      page({ texts: [box("ghi chú 1")], beautifiedItems: [item({ text: "Xin chào" }), item({ isFormula: true, latex: "x^{2}", text: "x2" })] }),
      page({ beautifiedItems: [item({ isFormula: true, latex: null, text: "a+b" })], texts: [box("ghi chú 2")] }),
    ];
    expect(studyEntries(pages, (l) => `<${l}>`)).toEqual([
      "Xin chào", "Công thức: <x^{2}>", "ghi chú 1", "Công thức: <a+b>", "ghi chú 2",
    ]);
  });

  it("without entries gives one sheet with the unnumbered fallback", () => {
    expect(layoutStudySheets([], measure)).toEqual([[{ text: SHEET_EMPTY, x: 80, y: 200 }]]);
  });

  it("numbers entries, spaces them 36 per line plus 8, and starts a new sheet before an entry that would pass 1674", () => {
    // 1 line each: 44 units per entry; from y = 200, entries 1..33 fit (200 + 32 × 44 + 36 = 1644 ≤ 1674), the 34th (1688) does not.
    const entries = Array.from({ length: 40 }, (_, i) => `e${i}`);
    const sheets = layoutStudySheets(entries, measure);
    expect(sheets.map((s) => s.length)).toEqual([33, 7]);
    expect(sheets[0].slice(0, 2)).toEqual([{ text: "1. e0", x: 80, y: 200 }, { text: "2. e1", x: 80, y: 244 }]);
    expect(sheets[1][0]).toEqual({ text: "34. e33", x: 80, y: 200 });
  });

  it("keeps an entry taller than a sheet whole, running past the bottom", () => {
    const huge = Array.from({ length: 60 }, () => "w".repeat(100)).join(" ");
    const sheets = layoutStudySheets(["short", huge], measure);
    expect(sheets).toHaveLength(2);
    expect(sheets[1]).toHaveLength(60);
    expect(sheets[1].at(-1)!.y).toBeGreaterThan(1674);
  });
});

describe("recognitionLayout", () => {
  it.each([
    // box width, box height, scale, canvas width, canvas height
    [200, 50, 2.2, Math.round(272 * 2.2), Math.round(122 * 2.2)],
    [200, 20, 3.5, Math.round(272 * 3.5), Math.round(92 * 3.5)],
    [200, 100, 2, 544, 344],
    [200, 400, 2, 544, 944],
    [2000, 300, 2200 / 2072, 2200, Math.round(372 * (2200 / 2072))],
    [300, 1200, 1500 / 1272, Math.round(372 * (1500 / 1272)), 1500],
    [10, 10, 3.5, 287, 287],
    [1, 1, 3.5, 256, 256],
  ])("box %d × %d", (w, h, scale, cw, ch) => {
    const got = recognitionLayout({ width: w, height: h });
    expect(got.scale).toBeCloseTo(scale, 9);
    expect([got.width, got.height]).toEqual([cw, ch]);
  });

  it("never goes below 240 × 140", () => {
    const got = recognitionLayout({ width: 1, height: 200 });
    expect(got.width).toBe(240);
  });

  it("draws any stroke as a black pen line of width 3.2 to 7", () => {
    const s = (tool: Stroke["tool"], width: number): Stroke => ({
      id: "st", tool, color: "#facc15", width, layer: "base", bbox: [0, 0, 1, 1], points: [0, 0, 0.5],
    });
    expect([s("highlighter", 20), s("pen", 1), s("pen", 5)].map(recognitionStroke).map((r) => [r.tool, r.color, r.width])).toEqual([
      ["pen", "#000000", 7],
      ["pen", "#000000", 3.2],
      ["pen", "#000000", 5],
    ]);
  });
});

describe("formulaPlace", () => {
  // The block's content sits 9 in and 5 down; the picture pads its MathML by 2 and 4.
  it.each([
    ["content of the board's size lays over the block's content", { width: 118, height: 170 }, { width: 104, height: 168 }, [107, 201, 104, 168]],
    ["a picture twice too large is halved, whole", { width: 118, height: 170 }, { width: 204, height: 328 }, [108, 203, 102, 164]],
    ["a picture too tall for the block is fitted to its height and stays at its left", { width: 218, height: 90 }, { width: 104, height: 168 }, [108, 203, 52, 84]],
    ["a picture too wide for the block is fitted to its width and centred down it", { width: 118, height: 170 }, { width: 204, height: 168 }, [108, 243, 102, 84]],
  ])("%s", (_what, box, picture, place) => {
    const got = formulaPlace({ x: 100, y: 200 }, box, picture);
    expect([got.x, got.y, got.width, got.height]).toEqual(place);
  });

  it("leaves a picture at its own size at the block's corner where the block has no room inside", () => {
    expect(formulaPlace({ x: 100, y: 200 }, { width: 10, height: 8 }, { width: 60, height: 40 })).toEqual({ x: 100, y: 200, width: 60, height: 40 });
  });
});

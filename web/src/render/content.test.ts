import { describe, expect, it } from "vitest";
import { buildLesson } from "../document/build";
import type { Page, Stroke } from "../document/types";
import { changedRegions, intersects, PageIndex, type Rect } from "./content";
import { shapeExtent, strokeExtent } from "./draw";

const stroke = (id: string, x: number): Stroke => ({
  id,
  tool: "pen",
  color: "#0f172a",
  width: 2.5,
  layer: "base",
  bbox: [x, 100, x + 30, 125],
  points: [x, 100, 0.5, x + 30, 125, 0.5],
});

describe("changedRegions", () => {
  const blank: Page = buildLesson("les_c", "C", "white", 0).pages[0];
  const inked: Page = { ...blank, strokes: [stroke("st_a", 100), stroke("st_b", 400)] };
  it.each([
    // A page opened in place of another is drawn anew, whatever it holds.
    ["another page with ink", blank, { ...inked, id: "pg_other" }, "all"],
    ["another blank page", inked, { ...blank, id: "pg_other" }, "all"],
    ["other paper", inked, { ...inked, paper: "grid_5mm" }, "all"],
    // An edit touches only the boxes of the ink that came or went.
    ["a stroke drawn", blank, inked, 2],
    ["a stroke erased", inked, { ...inked, strokes: [inked.strokes[0]] }, 1],
    ["nothing changed", inked, { ...inked }, 0],
  ])("on %s", (_name, old, next, expected) => {
    const regions = changedRegions(old, next, [], null, null);
    if (expected === "all") expect(regions).toBe("all");
    else expect(regions).toHaveLength(expected as number);
  });
});

describe("changedRegions on a dense page", () => {
  const many = (n: number, tag: string) => Array.from({ length: n }, (_, k) => stroke(`st_${tag}${k}`, k * 3));
  const ink = many(5000, "a");
  const dense: Page = { ...buildLesson("les_d", "D", "white", 0).pages[0], strokes: ink };
  const without = (...at: number[]) => ink.filter((_, k) => !at.includes(k));
  const added = stroke("st_new", 9000);
  it.each<[string, Stroke[], Rect[] | "all"]>([
    // The same page opened again: every stroke a new object.
    ["opened again", ink.map((s) => ({ ...s })), "all"],
    ["opened again with one more stroke", [...ink.map((s) => ({ ...s })), added], "all"],
    ["its first and last strokes erased", without(0, 4999), [strokeExtent(ink[0]), strokeExtent(ink[4999])]],
    ["a stroke erased and one drawn in the middle", [...without(2500).slice(0, 2500), added, ...ink.slice(2501)], [strokeExtent(ink[2500]), strokeExtent(added)]],
    ["a stroke drawn at the end", [...ink, added], [strokeExtent(added)]],
    ["two strokes swapped", [...ink.slice(0, 10), ink[11], ink[10], ...ink.slice(12)], "all"],
    ["its first half erased", ink.slice(2500), "all"],
    ["its last 1,001 erased, 1,000 drawn before them", [...many(1000, "b"), ...ink.slice(0, 3999)], "all"],
    ["1,000 erased here and there", ink.filter((_, k) => k % 5 !== 0), ink.filter((_, k) => k % 5 === 0).map(strokeExtent)],
  ])("when %s", (_name, strokes, expected) => {
    expect(changedRegions(dense, { ...dense, strokes }, [], null, null)).toEqual(expected);
  });
});

describe("PageIndex", () => {
  const at = (id: string, points: number[], width = 2.5): Stroke => ({ id, tool: "pen", color: "#0f172a", width, layer: "base", bbox: [0, 0, 0, 0], points });
  // Ink on the page, on the desk on every side, far out (where cells share
  // keys), a stroke with no points and one as wide as the page.
  const strokes: Stroke[] = [
    at("st_page", [100, 100, 0.5, 140, 120, 0.5]),
    at("st_left", [-900, 300, 0.5, -880, 310, 0.5]),
    at("st_above", [400, -700, 0.5, 420, -650, 0.5]),
    at("st_far", [3e9, 2e10, 0.5, 3e9 + 10, 2e10 + 10, 0.5]),
    at("st_far_below", [3e9 + 256, 2e10 - 2 ** 26 * 256, 0.5, 3e9 + 266, 2e10 - 2 ** 26 * 256 + 10, 0.5]),
    at("st_empty", []),
    at("st_wide", [-50, 500, 0.5, 1300, 520, 0.5], 8),
  ];
  const page: Page = {
    ...buildLesson("les_t", "T", "white", 0).pages[0],
    strokes,
    shapes: [{ id: "sh_1", kind: "rect", color: "#0f172a", width: 2, fill: null, points: [600, 600, 700, 650] } as unknown as Page["shapes"][0]],
  };
  const index = new PageIndex(page);

  it.each<[string, Rect]>([
    ["the page's corner", [0, 0, 256, 256]],
    ["the desk left of the page", [-1000, 200, -800, 400]],
    ["the desk above the page", [380, -720, 460, -600]],
    ["a cell far out", [3e9 - 5, 2e10 - 5, 3e9 + 20, 2e10 + 20]],
    ["the cell far out that shares its key", [3e9 + 250, 2e10 - 2 ** 26 * 256 - 5, 3e9 + 270, 2e10 - 2 ** 26 * 256 + 20]],
    ["the origin", [-3, -3, 3, 3]],
    ["a strip across the page", [500, 505, 520, 515]],
    ["the shape", [650, 640, 660, 660]],
    ["the whole page", [0, 0, page.width, page.height]],
    ["nowhere", [5000, 5000, 5100, 5100]],
  ])("finds the elements whose extent meets %s, in list order", (_, rect) => {
    const strokesMet = strokes.flatMap((s, i) => (intersects(strokeExtent(s), rect) ? [i] : []));
    const shapesMet = page.shapes.flatMap((s, i) => (intersects(shapeExtent(s), rect) ? [i] : []));
    expect(index.query(rect)).toEqual({ shapes: shapesMet, strokes: strokesMet });
    // One to be built in slices, asked before any: it answers whole.
    const sliced = new PageIndex(page, true);
    expect(sliced.complete).toBe(false);
    expect(sliced.query(rect)).toEqual({ shapes: shapesMet, strokes: strokesMet });
    expect(sliced.complete).toBe(true);
  });

  it("builds a dense page's index in slices that end at their deadline, answering whole when asked midway", () => {
    const dense: Page = { ...page, strokes: Array.from({ length: 3000 }, (_, k) => at(`st_${k}`, [(k * 37) % 1400 - 60, (k * 53) % 900 - 40, 0.5, ((k * 37) % 1400) - 40, ((k * 53) % 900) - 30, 0.5])) };
    const whole = new PageIndex(dense);
    const rects: Rect[] = [
      [0, 0, 256, 256],
      [-100, -100, 0, 0],
      [1200, 700, 1400, 900],
    ];
    // A clock a millisecond on at each look: every slice ends at its first look past the start.
    let t = 0;
    const now = () => t++;
    const sliced = new PageIndex(dense, true);
    const midway = new PageIndex(dense, true);
    expect(sliced.build(now() + 1, now)).toBe(false);
    expect(midway.build(now() + 1, now)).toBe(false);
    expect(midway.query(rects[0])).toEqual(whole.query(rects[0]));
    let slices = 1;
    while (!sliced.build(now() + 1, now)) slices += 1;
    expect(slices).toBeGreaterThan(2);
    expect(sliced.extent).toEqual(whole.extent);
    for (const rect of rects) expect(sliced.query(rect)).toEqual(whole.query(rect));
  });

  it("spans the page and every element with finite extent", () => {
    const boxes = [...strokes.map(strokeExtent), ...page.shapes.map(shapeExtent)];
    expect(index.extent).toEqual([
      Math.min(0, ...boxes.map((b) => b[0])),
      Math.min(0, ...boxes.map((b) => b[1])),
      Math.max(page.width, ...boxes.map((b) => b[2])),
      Math.max(page.height, ...boxes.map((b) => b[3])),
    ]);
  });
});

import { describe, expect, it } from "vitest";
import { buildLesson } from "../document/build";
import type { Page, Stroke } from "../document/types";
import { changedRegions } from "./content";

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

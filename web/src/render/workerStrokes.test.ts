import { describe, expect, it } from "vitest";
import type { Stroke } from "../document/types";
import { WorkerStrokes } from "./workerStrokes";

const stroke = (h: number) => ({ id: `s${h}`, points: [h, h, 0.5], width: 2, color: "#000", tool: "pen" }) as unknown as Stroke;
const sent = (...hs: number[]): [number, Stroke][] => hs.map((h) => [h, stroke(h)]);
const ids = (items: Stroke[]) => items.map((s) => s?.id);

type Step = { add: [number, number[]] } | { page: [number, number[]]; shows: (string | undefined)[] };

describe("a tile worker's strokes", () => {
  it.each<[string, Step[]]>([
    ["in the board's order", [{ add: [1, [1, 2]] }, { page: [1, [1, 2]], shows: ["s1", "s2"] }, { add: [2, [3]] }, { page: [2, [2, 3]], shows: ["s2", "s3"] }]],
    // The chain's channel ran ahead of the board's: the strokes of sync 2 came before the page of sync 1.
    ["a later page's strokes before an earlier page", [{ add: [1, [1, 2]] }, { add: [2, [3, 4]] }, { page: [1, [1, 2]], shows: ["s1", "s2"] }, { page: [2, [1, 3, 4]], shows: ["s1", "s3", "s4"] }]],
    ["strokes of a sync passed over are let go", [{ add: [1, [1]] }, { add: [2, [2]] }, { page: [3, [1]], shows: ["s1"] }, { page: [4, [1, 2]], shows: ["s1", undefined] }]],
    ["strokes a page no longer lists are let go", [{ add: [1, [1, 2]] }, { page: [1, [1, 2]], shows: ["s1", "s2"] }, { page: [2, [2]], shows: ["s2"] }, { page: [3, [1, 2]], shows: [undefined, "s2"] }]],
  ])("%s", (_, steps) => {
    const strokes = new WorkerStrokes();
    for (const step of steps) {
      if ("add" in step) strokes.add(step.add[0], sent(...step.add[1]));
      else expect(ids(strokes.takePage(step.page[0], step.page[1]))).toEqual(step.shows);
    }
  });
});

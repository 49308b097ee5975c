import { beforeAll, describe, expect, it } from "vitest";
import type { Stroke } from "../document/types";
import { OutlineCache, outlineBytes, OutlinesForNow, outlinesOnce } from "./draw";
import { penOutline } from "./outline";
import { stubPath2D } from "./path2dStub";
import { recordingContext } from "./recording";

beforeAll(stubPath2D);

/** Pen strokes of the same shape, each its own object, side by side. */
function strokes(count: number): Stroke[] {
  return Array.from({ length: count }, (_, k) => {
    const points: number[] = [];
    for (let i = 0; i < 12; i++) points.push(40 * k + i * 3, 20 + Math.sin(i / 2) * 6, 0.5);
    return { id: `st_${k}`, tool: "pen", color: "#000000", width: 2.5, layer: "base", bbox: [0, 0, 0, 0], points };
  });
}

/** The bytes one of `strokes`' outlines is reckoned at. */
const eachBytes = (s: Stroke) => outlineBytes(penOutline(s.points, s.width, true).length >> 1);

describe("kept outlines", () => {
  // Strokes a..f by index; each step gets one stroke's outline, then the strokes whose outlines are kept.
  const cases: { budget: number; steps: number[]; kept: number[] }[] = [
    // No budget: every outline made stays.
    { budget: Infinity, steps: [0, 1, 2, 3, 4, 5], kept: [0, 1, 2, 3, 4, 5] },
    // Room for three: the first made goes first.
    { budget: 3, steps: [0, 1, 2, 3], kept: [1, 2, 3] },
    // One filled again is the last to go.
    { budget: 3, steps: [0, 1, 2, 0, 3, 4], kept: [0, 3, 4] },
    // Room for less than one: the outline just made is kept all the same, alone.
    { budget: 0.5, steps: [0, 1, 2], kept: [2] },
  ];
  for (const { budget, steps, kept } of cases) {
    it(`with room for ${budget} outlines, after getting ${steps.join(", ")} keeps ${kept.join(", ")}`, () => {
      const all = strokes(6);
      const cache = new OutlineCache(budget === Infinity ? Infinity : budget * eachBytes(all[0]));
      for (const k of steps) expect(cache.get(all[k])).toBeInstanceOf(Path2D);
      expect(all.map((_, k) => k).filter((k) => cache.has(all[k]))).toEqual(kept);
      // The ones kept cost no new outline; those gone are made again.
      const before = cache.computed;
      for (const k of kept) cache.get(all[k]);
      expect(cache.computed).toBe(before);
    });
  }

  it("is full once the outlines kept reach the budget, and gives the room of a page left behind to the next", () => {
    const all = strokes(6);
    const cache = new OutlineCache(3 * eachBytes(all[0]));
    cache.get(all[0]);
    cache.get(all[1]);
    expect(cache.full).toBe(false);
    cache.get(all[2]);
    expect(cache.full).toBe(true);
    cache.retain(new Set([all[1], all[3]]));
    expect(cache.full).toBe(false);
    expect(all.map((s) => cache.has(s))).toEqual([false, true, false, false, false, false]);
    // The room freed serves new outlines without putting out the one retained.
    cache.get(all[4]);
    cache.get(all[5]);
    expect(all.map((s) => cache.has(s))).toEqual([false, true, false, false, true, true]);
  });
});

describe("outlines made for one picture", () => {
  /** The path calls and fills a source records filling `fill` in order. */
  const traced = (fill: (ctx: ReturnType<typeof recordingContext>["ctx"]) => void) => {
    const r = recordingContext();
    fill(r.ctx);
    return r.log;
  };

  it("fills each stroke made ahead, packed beside others, as tracing it fresh would, before and after its room is reused", () => {
    const all = strokes(5);
    // Longer strokes after shorter ones, so a later outline lands past where an earlier one ended.
    all[3] = { ...all[3], points: [...all[3].points, ...all[4].points] };
    const kept = new OutlineCache();
    const forNow = new OutlinesForNow(kept);
    const fresh = traced((ctx) => all.forEach((s) => outlinesOnce.fill(ctx, s)));
    for (const s of all) forNow.get(s);
    expect(all.every((s) => forNow.has(s))).toBe(true);
    expect(traced((ctx) => all.forEach((s) => forNow.fill(ctx, s)))).toEqual(fresh);
    // The picture drawn: its outlines go and the room serves the next, in another order.
    forNow.drawn();
    expect(all.some((s) => forNow.has(s))).toBe(false);
    const reversed = [...all].reverse();
    for (const s of reversed) forNow.get(s);
    expect(traced((ctx) => all.forEach((s) => forNow.fill(ctx, s)))).toEqual(fresh);
    // None of it was kept.
    expect(kept.computed).toBe(0);
  });
});

import { describe, expect, it } from "vitest";
import type { Stroke } from "../document/types";
import {
  hitShape,
  hitStroke,
  pairBounds,
  pointCount,
  segmentDistance,
  smoothStroke,
  strokeBounds,
  strokesBox,
  translateStroke,
} from "./geometry";

const stroke = (points: number[], width = 2): Stroke => ({
  id: "s",
  tool: "pen",
  color: "#000",
  width,
  layer: "base",
  bbox: strokeBounds(points),
  points,
});

describe("bounds and counts", () => {
  it.each([
    [[], 0, [0, 0, 0, 0]],
    [[1, 2, 0.5, 7], 1, [1, 2, 1, 2]],
    [[5, -1, 0.5, -3, 4, 0.5], 2, [-3, -1, 5, 4]],
  ])("stroke %j has %i points and box %j", (points, count, box) => {
    expect(pointCount(points)).toBe(count);
    expect(strokeBounds(points)).toEqual(box);
  });

  it("bounds shape pairs", () => {
    expect(pairBounds([])).toEqual([0, 0, 0, 0]);
    expect(pairBounds([4, 1, -2, 9])).toEqual([-2, 1, 4, 9]);
  });

  it.each([
    ["no stroke", [], { x: 0, y: 0, width: 0, height: 0 }],
    ["a dot", [stroke([3, 4, 0.5])], { x: 3, y: 4, width: 12, height: 12 }],
    ["two strokes", [stroke([0, 0, 1, 30, 1, 1]), stroke([-5, 20, 1])], { x: -5, y: 0, width: 35, height: 20 }],
  ])("strokesBox of %s", (_n, list, box) => {
    expect(strokesBox(list)).toEqual(box);
  });

  it("translates points and box together", () => {
    const moved = translateStroke(stroke([0, 0, 0.2, 10, 5, 0.7]), 3, -2);
    expect(moved.points).toEqual([3, -2, 0.2, 13, 3, 0.7]);
    expect(moved.bbox).toEqual([3, -2, 13, 3]);
  });
});

describe("hit tests", () => {
  it.each([
    [5, 3, 0, 0, 10, 0, 3],
    [-3, 4, 0, 0, 10, 0, 5],
    [3, 4, 1, 1, 1, 1, Math.hypot(2, 3)],
  ])("distance from (%f, %f) to the segment", (px, py, ax, ay, bx, by, d) => {
    expect(segmentDistance(px, py, ax, ay, bx, by)).toBeCloseTo(d, 12);
  });

  it.each([
    ["width 20 reaches 32 units", 20, 0, 32, true],
    ["width 20 not 32.1", 20, 0, 32.1, false],
    ["thin strokes use the tolerance", 2, 14, 14, true],
    ["beyond the tolerance", 2, 14, 14.5, false],
  ])("stroke %s", (_n, width, tolerance, y, hit) => {
    expect(hitStroke(stroke([0, 0, 0.5, 100, 0, 0.5], width), 50, y, tolerance || undefined)).toBe(hit);
  });

  it("hits a single point within the reach", () => {
    expect(hitStroke(stroke([0, 0, 0.5]), 9, 10)).toBe(true);
    expect(hitStroke(stroke([0, 0, 0.5]), 10, 10)).toBe(false);
  });

  it.each([
    ["ellipse", [0, 0, 100, 60], 0, 0, true],
    ["ellipse", [0, 0, 100, 60], -14, -14, true],
    ["triangle", [0, 0, 100, 60], 115, 30, false],
    ["line", [0, 0, 100, 100], 100, 0, false],
    ["arrow", [0, 0, 100, 0], 50, 14, true],
  ] as const)("%s %j hit at (%i, %i): %s", (kind, points, x, y, hit) => {
    expect(hitShape(kind, [...points], x, y)).toBe(hit);
  });
});

describe("smoothing", () => {
  it("thins points closer than 1.5 and then has nothing to cut", () => {
    expect(smoothStroke([0, 0, 0.5, 1, 0, 0.5, 2, 0, 0.5], 1)).toEqual([0, 0, 0.5, 2, 0, 0.5]);
  });

  it("cuts corners once over four points", () => {
    const p = [
      [0, 0, 0],
      [10, 0, 1],
      [10, 10, 0],
      [20, 10, 1],
    ];
    const mix = (a: number[], b: number[], wa: number) => a.map((v, i) => wa * v + (1 - wa) * b[i]);
    const expected = [p[0], mix(p[0], p[1], 0.25), mix(p[1], p[2], 0.75), mix(p[1], p[2], 0.25), mix(p[2], p[3], 0.75), p[3]];
    expect(smoothStroke(p.flat(), 1)).toEqual(expected.flat());
  });

  it.each([
    [[1, 2, 0.5, 3, 4, 0.5], 2],
    [[1, 2, 0.5, 30, 4, 0.5, 60, 0, 0.5], 0],
  ])("copies %j with %i passes", (points, passes) => {
    const out = smoothStroke(points, passes);
    expect(out).toEqual(points);
    expect(out).not.toBe(points);
  });

  it("keeps the last point even when it is close", () => {
    expect(smoothStroke([0, 0, 0.5, 10, 0, 0.5, 10.5, 0, 0.5], 0 + 1).slice(-3)).toEqual([10.5, 0, 0.5]);
  });
});

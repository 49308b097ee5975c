import { describe, expect, it } from "vitest";
import { recogniseShape, simplifyPath } from "./recognise";

const base = { id: "sh_1", color: "#000", width: 2, layer: "base" as const };
const triples = (pairs: number[][]) => pairs.flatMap(([x, y]) => [x, y, 0.5]);

function along(corners: number[][], steps = 10): number[][] {
  const out: number[][] = [];
  for (let c = 0; c + 1 < corners.length; c++) {
    const [ax, ay] = corners[c];
    const [bx, by] = corners[c + 1];
    for (let i = 0; i < steps; i++) out.push([ax + ((bx - ax) * i) / steps, ay + ((by - ay) * i) / steps]);
  }
  out.push(corners[corners.length - 1]);
  return out;
}

function circle(cx: number, cy: number, r: number, n = 40): number[][] {
  return Array.from({ length: n + 1 }, (_, i) => [cx + r * Math.cos((2 * Math.PI * i) / n), cy + r * Math.sin((2 * Math.PI * i) / n)]);
}

/** Numbers in [0, 1) from a seed, the same on every run. */
function seeded(seed: number): () => number {
  let s = seed;
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A hand-drawn closed figure: samples about 4 units apart, each moved up to `wobble` either way on both axes. */
function wobbly(outline: number[][], wobble: number, seed: number): number[] {
  const rnd = seeded(seed);
  const shake = () => (rnd() * 2 - 1) * wobble;
  return outline.flatMap(([x, y]) => [x + shake(), y + shake(), 0.5]);
}

function loop(corners: number[][]): number[][] {
  const closed = [...corners, corners[0]];
  const out: number[][] = [];
  for (let c = 0; c + 1 < closed.length; c++) {
    const [ax, ay] = closed[c];
    const [bx, by] = closed[c + 1];
    const steps = Math.round(Math.hypot(bx - ax, by - ay) / 4);
    for (let i = 0; i < steps; i++) out.push([ax + ((bx - ax) * i) / steps, ay + ((by - ay) * i) / steps]);
  }
  return [...out, corners[0]];
}

const oval = (rx: number, ry: number) => {
  const n = Math.round((Math.PI * (rx + ry)) / 4);
  return Array.from({ length: n + 1 }, (_, i) => [rx * Math.cos((2 * Math.PI * i) / n), ry * Math.sin((2 * Math.PI * i) / n)]);
};
const box = (w: number, h: number) => loop([[0, 0], [w, 0], [w, h], [0, h]]);
const regular = (corners: number, r: number) =>
  loop(Array.from({ length: corners }, (_, k) => [r * Math.sin((2 * Math.PI * k) / corners), -r * Math.cos((2 * Math.PI * k) / corners)]));

const handDrawn: [string, string | null, number[][]][] = [
  ["a 200 × 120 rectangle", "rect", box(200, 120)],
  ["a 300 × 200 rectangle", "rect", box(300, 200)],
  ["a 120 × 120 square", "rect", box(120, 120)],
  ["a circle of radius 60", "ellipse", oval(60, 60)],
  ["a circle of radius 100", "ellipse", oval(100, 100)],
  ["a 300 × 160 ellipse", "ellipse", oval(150, 80)],
  ["a 120 × 200 ellipse", "ellipse", oval(60, 100)],
  ["a triangle", "triangle", loop([[100, 0], [200, 160], [0, 160]])],
  ["a regular pentagon", null, regular(5, 80)],
];
const wobbles = [0, 0.5, 0.75, 1];
const seeds = [1, 2, 3];

const wavy = Array.from({ length: 41 }, (_, i) => [i * 5, 10 * Math.sin(i * 1.2)]);

describe("shape recognition", () => {
  it.each([
    ["four points", null, along([[0, 0], [200, 0]], 1).concat([[100, 0], [150, 0]]).slice(0, 4)],
    ["a line 20 long", null, along([[0, 0], [20, 0]], 8)],
    ["a wavy open line", null, wavy],
    ["a straight line", "line", along([[10, 10], [210, 60]])],
    ["a circle", "ellipse", circle(100, 100, 60)],
    ["a triangle", "triangle", along([[100, 0], [200, 160], [0, 160], [100, 2]])],
    ["an upside-down triangle", "triangle", along([[0, 0], [200, 0], [100, 160], [2, 2]])],
    ["a rectangle", "rect", along([[0, 0], [200, 0], [200, 120], [0, 120], [0, 2]])],
    ["a five-cornered loop", null, along([[0, 0], [200, 0], [200, 200], [100, 60], [0, 200], [0, 2]])],
    ["a flat loop", null, along([[0, 0], [200, 0], [200, 15], [0, 15], [0, 1]])],
  ])("%s gives %s", (_n, kind, pairs) => {
    expect(recogniseShape(triples(pairs as number[][]), base)?.kind ?? null).toBe(kind);
  });

  it.each(handDrawn.flatMap(([name, kind, outline]) => wobbles.flatMap((wobble) => seeds.map((seed) => [name, wobble, seed, kind, outline] as const))))(
    "%s with %s units of wobble (seed %s) gives %s",
    (_name, wobble, seed, kind, outline) => {
      expect(recogniseShape(wobbly(outline, wobble, seed), base)?.kind ?? null).toBe(kind);
    },
  );

  it("keeps the line's drawing direction and boxes closed figures", () => {
    expect(recogniseShape(triples(along([[210, 60], [10, 10]])), base)).toEqual({
      ...base,
      kind: "line",
      points: [210, 60, 10, 10],
    });
    expect(recogniseShape(triples(along([[0, 0], [200, 0], [100, 160], [2, 2]])), base)?.points).toEqual([0, 0, 200, 160]);
  });

  it("a path 20 % longer than its chord is no line", () => {
    // A zig-zag whose length is 1.2 × its chord and whose corners stay within 12 units.
    const zig = Array.from({ length: 21 }, (_, i) => [i * 10, i % 2 ? 6.633 : 0]);
    expect(recogniseShape(triples(zig), base)).toBeNull();
  });
});

describe("path simplification", () => {
  it.each([
    ["two points are kept", [0, 0, 5, 5], 1, [0, 0, 5, 5]],
    ["a flat run collapses", [0, 0, 5, 0.5, 10, 0], 1, [0, 0, 10, 0]],
    ["a corner stays", [0, 0, 5, 5, 10, 0], 1, [0, 0, 5, 5, 10, 0]],
    ["ties keep the first point", [0, 0, 3, 4, 7, 4, 10, 0], 1, [0, 0, 3, 4, 7, 4, 10, 0]],
  ])("%s", (_n, points, tol, expected) => {
    expect(simplifyPath(points, tol)).toEqual(expected);
  });
});

import { getStroke } from "perfect-freehand";
import { describe, expect, it } from "vitest";
import { penOutline } from "./outline";

/** The outline as the pen's strokes were always drawn: perfect-freehand's own, with the pen's options. */
function reference(points: readonly number[], width: number, last: boolean): number[][] {
  const triples: number[][] = [];
  for (let i = 0; i + 2 < points.length; i += 3) triples.push([points[i], points[i + 1], points[i + 2]]);
  return getStroke(triples, { size: 1.4 * width, thinning: 0.45, smoothing: 0.55, streamline: 0.45, simulatePressure: true, last });
}

function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A hand's wander: steps of random length and turn, pressure drifting, now and then a sharp turn back or a pause. */
function walk(count: number, seed: number, pressure: boolean): number[] {
  const rnd = seeded(seed);
  const out: number[] = [];
  let x = 200 + rnd() * 400;
  let y = 200 + rnd() * 400;
  let heading = rnd() * Math.PI * 2;
  let p = rnd();
  for (let i = 0; i < count; i++) {
    out.push(x, y, pressure ? p : 0.5);
    const r = rnd();
    if (r < 0.03) heading += Math.PI * (0.6 + rnd() * 0.4);
    else heading += (rnd() - 0.5) * 0.8;
    const step = r > 0.97 ? 0 : rnd() * 12;
    x += Math.cos(heading) * step;
    y += Math.sin(heading) * step;
    p = Math.min(1, Math.max(0, p + (rnd() - 0.5) * 0.2));
  }
  return out;
}

function line(count: number, dx: number, dy: number, p: number): number[] {
  const out: number[] = [];
  for (let i = 0; i < count; i++) out.push(100 + i * dx, 80 + i * dy, p);
  return out;
}

function zigzag(count: number, amplitude: number, step: number): number[] {
  const out: number[] = [];
  for (let i = 0; i < count; i++) out.push(50 + i * step, 300 + (i % 2 === 0 ? -amplitude : amplitude), 0.5);
  return out;
}

const WIDTHS = [0.5, 1, 1.8, 2.5, 4.5, 6, 8, 12, 20];

const shapes: [string, number[]][] = [
  ["one point", [120.5, 77.25, 0.5]],
  ["one point, no pressure given", [120.5, 77.25, -1]],
  ["one point with trailing noise", [3, 4, 0.7, 9]],
  ["two points", [10, 20, 0.3, 40, 25, 0.9]],
  ["two points at the same place", [10, 20, 0.3, 10, 20, 0.9]],
  ["three points", [10, 20, 0.5, 30, 41, 0.6, 52, 55, 0.4]],
  ["three points, turning back", [10, 20, 0.5, 60, 20, 0.6, 12, 21, 0.4]],
  ["every point the same", [5, 5, 0.5, 5, 5, 0.5, 5, 5, 0.5, 5, 5, 0.5]],
  ["duplicate points along a line", [0, 0, 0.5, 0, 0, 0.5, 10, 10, 0.5, 10, 10, 0.5, 20, 21, 0.5, 20, 21, 0.5, 35, 30, 0.5]],
  ["a straight line across", line(60, 7, 0, 0.5)],
  ["a straight line down", line(60, 0, 7, 0.5)],
  ["a diagonal, slow", line(200, 0.4, 0.3, 0.5)],
  ["a straight line of full pressure", line(40, 5, 3, 1)],
  ["a straight line with no pressure given", line(40, 5, -3, -1)],
  ["a zig-zag", zigzag(80, 25, 4)],
  ["a tight zig-zag", zigzag(120, 3, 1)],
  ["a scribble back and forth", zigzag(50, 0, 0).map((v, i) => (i % 3 === 0 ? 100 + ((i / 3) % 2) * 80 : v))],
  ["negative, fractional coordinates", line(30, -3.3, -0.7, 0.42)],
  ["a short walk", walk(12, 7, true)],
  ["a walk of 2,000 points with pressure", walk(2000, 11, true)],
  ["a walk of 2,000 points without", walk(2000, 12, false)],
  ["another walk of 2,000 points", walk(2000, 13, true)],
];

describe("a pen stroke's outline", () => {
  it.each(shapes)("is perfect-freehand's to the last bit: %s", (_name, points) => {
    for (const width of WIDTHS) {
      for (const last of [true, false]) {
        const want = reference(points, width, last);
        const got = penOutline(points, width, last);
        expect(got.length, `width ${width}, last ${last}`).toBe(2 * want.length);
        want.forEach(([x, y], k) => {
          if (!Object.is(got[2 * k], x) || !Object.is(got[2 * k + 1], y)) {
            expect([got[2 * k], got[2 * k + 1]], `point ${k}, width ${width}, last ${last}`).toEqual([x, y]);
            expect.unreachable(`point ${k} differs by sign of zero`);
          }
        });
      }
    }
  });

  it("is the same from points in a typed array, after a longer stroke has used the buffers", () => {
    const long = walk(2000, 21, true);
    const short = walk(40, 22, true);
    const want = Array.from(penOutline(short, 2.5, true));
    penOutline(long, 8, true);
    expect(Array.from(penOutline(Float32Array.from(short), 2.5, true))).toEqual(Array.from(penOutline(Array.from(Float32Array.from(short)), 2.5, true)));
    expect(Array.from(penOutline(short, 2.5, true))).toEqual(want);
  });

  it("is empty for no points and for a pen of no size", () => {
    expect(penOutline([], 2.5, true).length).toBe(0);
    expect(penOutline([1, 2], 2.5, true).length).toBe(0);
    expect(penOutline(line(10, 3, 3, 0.5), 0, true).length).toBe(0);
    expect(penOutline(line(10, 3, 3, 0.5), -2, true).length).toBe(0);
  });
});

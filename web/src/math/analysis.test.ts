import { describe, expect, it } from "vitest";
import { analyse_variation, find_extrema, nice_step, one_sided_limit, sample_curve, scan_function } from "./analysis";
import { compile_expression, parse_expression } from "./expr";

const fn = (text: string) => compile_expression(parse_expression(text));
const VIEW = { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 };

describe("sampling", () => {
  it("cuts the curve of 1/x at its pole", () => {
    expect(sample_curve(fn("1/x"), VIEW)).toHaveLength(2);
  });

  it("cuts tan at each asymptote but keeps a steep sine whole", () => {
    expect(sample_curve(fn("tan x"), VIEW).length).toBeGreaterThanOrEqual(4);
    expect(sample_curve(fn("100 sin(x)"), VIEW)).toHaveLength(1);
  });

  it("clamps far values to ten view heights", () => {
    const ys = sample_curve(fn("x^10"), VIEW).flat().map((p) => p.y);
    expect(Math.max(...ys)).toBe(4.5 + 90);
  });
});

describe("scanning", () => {
  it("finds the roots of the default parabola", () => {
    const { roots } = scan_function(fn("x^2 - 2x - 3"), -6.5, 6.5);
    expect(roots).toHaveLength(2);
    expect(roots[0]).toBeCloseTo(-1, 9);
    expect(roots[1]).toBeCloseTo(3, 9);
  });

  it.each([
    [-6.5, { roots: 0, poles: 0, domainEdges: 1 }],
    [-6.4, { roots: 0, poles: 1, domainEdges: 0 }],
  ])("tells the pole of 1/x from a root starting at %d", (a, counts) => {
    const scan = scan_function(fn("1/x"), a, 6.5);
    expect({ roots: scan.roots.length, poles: scan.poles.length, domainEdges: scan.domainEdges.length }).toEqual(counts);
    for (const x of [...scan.poles, ...scan.domainEdges]) expect(x).toBeCloseTo(0, 6);
  });

  it.each([
    ["x^2 - 2x - 3", [{ kind: "min", x: 1, y: -4 }]],
    ["x^3", []],
    ["abs(x)", [{ kind: "min", x: 0, y: 0 }]],
  ])("finds the extrema of %s", (text, expected) => {
    const found = find_extrema(fn(text), -6.5, 6.5);
    expect(found.map((e) => e.kind)).toEqual(expected.map((e) => e.kind));
    found.forEach((e, i) => {
      expect(e.x).toBeCloseTo(expected[i].x, 4);
      expect(e.y).toBeCloseTo(expected[i].y, 4);
    });
  });

  it.each([
    ["1/x^2", 0, -1, Infinity],
    ["1/x^2", 0, 1, Infinity],
    ["ln x", 0, 1, -Infinity],
    ["ln x", 0, -1, NaN],
    ["x + 1", 2, -1, 3],
  ] as const)("limit of %s at %d from side %d", (text, x0, dir, expected) => {
    const got = one_sided_limit(fn(text), x0, dir, 1e-3);
    if (Number.isNaN(expected)) expect(got).toBeNaN();
    else expect(got).toBeCloseTo(expected, 4);
  });

  // The three samples lie 1, 1e-3 and 1e-6 of the distance from x0. Between
  // them |f| grows by g1 and then by g2 = ratio·g1; the limit is infinite only
  // when the growth keeps at least nine tenths of its pace.
  const growing = (ratio: number, x0: number, distance: number) => (x: number) => {
    const u = -Math.log10(Math.abs(x - x0) / distance) / 3;
    return 10 + 10 * (u + (u * (u - 1) * (ratio - 1)) / 2);
  };
  it.each([
    [0.3, 23],
    [0.6, 26],
    [0.85, 28.5],
    [0.95, Infinity],
    [2, Infinity],
  ])("reads growth that keeps %d of its pace as %d", (ratio, expected) => {
    for (const dir of [1, -1] as const) {
      const got = one_sided_limit(growing(ratio, 2, 1e-3), 2, dir, 1e-3);
      if (expected === Infinity) expect(got).toBe(Infinity);
      else expect(got).toBeCloseTo(expected, 6);
    }
  });

  it.each([
    [13, 7, 2],
    [9, 6, 2],
    [0.7, 10, 0.05],
    [13, 7.43, 2],
  ])("nice_step(%d, %d) is %d", (span, k, step) => {
    expect(nice_step(span, k)).toBeCloseTo(step, 12);
  });
});

describe("variation analysis", () => {
  const shape = (text: string, a: number, b: number) => {
    const { points, signs } = analyse_variation(fn(text), a, b);
    return { kinds: points.map((p) => p.kind), signs, points };
  };

  it("studies the parabola", () => {
    const { kinds, signs, points } = shape("x^2 - 2x - 3", -6.5, 6.5);
    expect(kinds).toEqual(["end", "crit", "end"]);
    expect(signs).toEqual(["-", "+"]);
    expect(points[1]).toMatchObject({ x: expect.closeTo(1, 5), y: expect.closeTo(-4, 5) });
  });

  it("breaks 1/x at zero with infinite limits", () => {
    const { kinds, signs, points } = shape("1/x", -6.5, 6.5);
    expect(kinds).toEqual(["end", "break", "end"]);
    expect(signs).toEqual(["-", "-"]);
    expect(points[1]).toMatchObject({ left: -Infinity, right: Infinity });
  });

  it("starts sqrt at its domain edge", () => {
    const { kinds, signs, points } = shape("sqrt(x)", -5, 5);
    expect(kinds).toEqual(["break", "end"]);
    expect(signs).toEqual(["+"]);
    expect(points[0]).toMatchObject({ left: NaN, right: expect.closeTo(0, 3) });
  });

  it("starts ln at a break falling to minus infinity", () => {
    const { kinds, signs, points } = shape("ln x", -5, 5);
    expect(kinds).toEqual(["break", "end"]);
    expect(signs).toEqual(["+"]);
    expect(points[0]).toMatchObject({ left: NaN, right: -Infinity });
  });

  it("counts a constant as rising", () => {
    expect(shape("5", 0, 1)).toMatchObject({ kinds: ["end", "end"], signs: ["+"] });
  });
});

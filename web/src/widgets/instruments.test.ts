import { describe, expect, it } from "vitest";
import {
  clamp_compass_radius,
  compass_circle,
  grid_positions,
  protractor_graduation,
  ruler_line,
  ruler_ticks,
  stamped_shape,
  turned,
} from "./instruments";

describe("measuring instruments", () => {
  it("a 480-long ruler has 48 ticks, long every fifth, numbered 1 to 9 every 50 px", () => {
    const ticks = ruler_ticks(480);
    expect(ticks).toHaveLength(48);
    expect(ticks.at(-1)?.x).toBe(470);
    expect(ticks.filter((t) => t.label !== null).map((t) => [t.x, t.label])).toEqual(
      [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [n * 50, String(n)]),
    );
    expect(ticks.filter((t) => t.length === 14).map((t) => t.x)).toEqual([0, 50, 100, 150, 200, 250, 300, 350, 400, 450]);
    expect(ruler_ticks(9)).toEqual([]);
  });

  it("turns by 15° and comes back to 0° after twenty-four turns, from any start", () => {
    for (const start of [0, 7.5, 345]) {
      let angle = start;
      for (let i = 0; i < 24; i++) angle = turned(angle);
      expect(angle).toBeCloseTo(start, 9);
    }
    expect(turned(345)).toBe(0);
    expect(turned(-30)).toBe(345);
  });

  it.each([
    [0, [100, 50, 580, 50]],
    [90, [100, 50, 100, 530]],
    [180, [100, 50, -380, 50]],
    [45, [100, 50, 100 + 480 * Math.SQRT1_2, 50 + 480 * Math.SQRT1_2]],
  ])("the ruler at %i° stamps its top edge", (angle, [x1, y1, x2, y2]) => {
    const line = ruler_line({ x: 100, y: 50, angle, length: 480 }, "#dc2626", 3);
    expect(line).toMatchObject({ kind: "line", color: "#dc2626", width: 3, layer: "overlay" });
    [line.x1, line.y1, line.x2, line.y2].forEach((v, i) => expect(v).toBeCloseTo([x1, y1, x2, y2][i], 9));
  });

  it.each([
    [10, 40],
    [40, 40],
    [137, 137],
    [240, 240],
    [900, 240],
    [Number.NaN, 40],
  ])("the compass radius %d is kept at %d", (asked, kept) => {
    expect(clamp_compass_radius(asked)).toBe(kept);
  });

  it("the compass stamps the ellipse of its circle, a square box, as a page shape with a new id", () => {
    const spec = compass_circle({ x: 640, y: 300, radius: 120 }, "#0f172a", 2.5);
    const shape = stamped_shape(spec, (p) => `${p}_1`);
    expect(shape).toEqual({ id: "sh_1", kind: "ellipse", color: "#0f172a", width: 2.5, layer: "overlay", points: [520, 180, 760, 420] });
  });

  it("graduates the protractor from 0° at the left of the straight edge to 180° at the right", () => {
    const g = protractor_graduation(150);
    expect(g).toHaveLength(19);
    expect([g[0].x1, g[0].y1, g[0].x2, g[0].y2]).toEqual([0, 150, 16, 150]);
    const top = g[9];
    expect(g[1].y2).toBeCloseTo(150 - 141 * Math.sin(Math.PI / 18), 9);
    expect([top.x1, top.y1, top.x2, top.y2].map((v) => Math.round(v * 1e9) / 1e9)).toEqual([150, 0, 150, 16]);
    expect(g[18].x1).toBeCloseTo(300, 9);
    expect(g.filter((t) => t.label).map((t) => t.label?.text)).toEqual(["0°", "30°", "60°", "90°", "120°", "150°", "180°"]);
    expect(g[3].label?.x).toBeCloseTo(150 - 122 * Math.cos(Math.PI / 6), 9);
  });

  it.each([
    [520, 40, [20, 60, 100, 140, 180, 220, 260, 300, 340, 380, 420, 460, 500]],
    [360, 40, [20, 60, 100, 140, 180, 220, 260, 300, 340]],
    [100, 0, []],
    [100, -5, []],
  ])("grid lines across %d at step %d pass through the middle", (size, step, lines) => {
    expect(grid_positions(size, step)).toEqual(lines);
  });
});

import { describe, expect, it } from "vitest";
import type { Stroke } from "../document/types";
import { strokeExtent } from "./draw";
import { penOutline } from "./outline";
import { TILE, tileRect } from "./tilePaint";
import { copyPacked, overviewColumnRect, overviewColumns, packedBuffers, packStrokes, stripeOfCell, stripeSpan, unpackStrokes, type TileCell } from "./tileWire";
import { planOverview } from "./tilePaint";

const strokes: Stroke[] = [
  { id: "st_pen", tool: "pen", color: "#0f172a", width: 2.5, layer: "base", bbox: [10, 20, 64, 71], points: [10, 20, 0.5, 30, 41, 0.6, 52, 55, 0.4, 64, 71, 0.5] },
  { id: "st_dot", tool: "pen", color: "#dc2626", width: 6, layer: "base", bbox: [200, 200, 200, 200], points: [200, 200, 0.5] },
  { id: "st_hl", tool: "highlighter", color: "#facc15", width: 12, layer: "base", bbox: [5, 300, 400, 310], points: [5, 300, 0.5, 120, 306, 0.5, 260, 303, 0.5, 400, 310, 0.5] },
];

describe("strokes sent to a tile worker", () => {
  it("come back in their own places with the points, outline and extent of the board's copy", () => {
    const packed = packStrokes(strokes, [7, 3, 11]);
    // The second worker's copy is read after the first's buffers have moved away.
    const copy = copyPacked(packed);
    for (const out of [unpackStrokes(packed), unpackStrokes(copy)]) {
      expect([...out.keys()]).toEqual([7, 3, 11]);
      strokes.forEach((stroke, k) => {
        const got = out.get([7, 3, 11][k]) as Stroke;
        expect({ ...got, points: Array.from(got.points) }).toEqual(stroke);
        expect(Array.from(penOutline(got.points, got.width, true))).toEqual(Array.from(penOutline(stroke.points, stroke.width, true)));
        expect(strokeExtent(got)).toEqual(strokeExtent(stroke));
      });
    }
  });
});

describe("strokes of many styles sent to a tile worker", () => {
  // Ids of other lengths and characters, styles repeated apart and side by side.
  const mixed: Stroke[] = [...strokes, { ...strokes[0], id: "nét_ẩn_0", layer: "overlay" }, { ...strokes[2], id: "h" }, { ...strokes[1], id: "" }, { ...strokes[0], id: "st_pen_2" }];

  it("come back with their own id, tool, colour and layer", () => {
    const handles = mixed.map((_, k) => 100 + k);
    const out = unpackStrokes(packStrokes(mixed, handles));
    expect([...out.keys()]).toEqual(handles);
    expect([...out.values()].map((s) => ({ ...s, points: Array.from(s.points) }))).toEqual(mixed);
  });

  it("travel as moved buffers, one string of ids and one entry per style met, not as arrays of strings cloned one by one", () => {
    const packed = packStrokes(mixed, mixed.map((_, k) => k));
    expect(typeof packed.ids).toBe("string");
    expect(packed.styles).toHaveLength(4);
    const moved = new Set(packedBuffers(packed));
    for (const value of Object.values(packed)) {
      if (ArrayBuffer.isView(value)) expect(moved.has(value.buffer as ArrayBuffer)).toBe(true);
    }
    expect(Object.values(packed).filter((v) => Array.isArray(v) && v.length === mixed.length)).toEqual([]);
  });
});

describe("strokes sent to two tile workers", () => {
  it("travel in one buffer, and the second worker's copy holds the same strokes in a buffer of its own", () => {
    const handles = strokes.map((_, k) => 7 + k);
    const packed = packStrokes(strokes, handles);
    const moved = packedBuffers(packed);
    expect(moved).toHaveLength(1);
    const copy = copyPacked(packed);
    expect(packedBuffers(copy)).toHaveLength(1);
    expect(packedBuffers(copy)[0]).not.toBe(moved[0]);
    const asArrays = (p: typeof packed) => [...unpackStrokes(p)].map(([h, s]) => [h, { ...s, points: Array.from(s.points) }]);
    const expected = asArrays(packed);
    // Moving the first worker's buffer away leaves the second's whole.
    const arrived = structuredClone(packed, { transfer: moved });
    expect(moved[0].byteLength).toBe(0);
    expect(asArrays(arrived)).toEqual(expected);
    expect(asArrays(copy)).toEqual(expected);
    expect(expected.map(([h]) => h)).toEqual(handles);
  });
});

describe("a page shared out between tile workers by stripes", () => {
  const width = 1600;
  it.each([
    [1, 0],
    [1.5, 0.375],
    [2, 0.5],
    [3, 0.875],
  ])("at scale %s (phase %s) a cell goes to one stripe whose outlines made ahead cover all its ink", (scale, fx) => {
    for (const count of [1, 2, 3]) {
      const seen = new Set<number>();
      for (let i = -3; i * TILE < width * scale + 3 * TILE; i++) {
        const cell: TileCell = [i, 0, scale, fx, 0];
        const k = stripeOfCell(cell, width, count);
        expect(k).toBeGreaterThanOrEqual(0);
        expect(k).toBeLessThan(count);
        seen.add(k);
        // Every stroke the tile draws meets the tile: one outlined ahead by the worker that draws it.
        const [x0, , x1] = tileRect(i, 0, scale, fx, 0);
        const [s0, s1] = stripeSpan(k, count, width);
        expect(x0).toBeGreaterThanOrEqual(s0);
        expect(x1).toBeLessThanOrEqual(s1);
      }
      // Every worker gets a part of a pan across the page.
      expect(seen.size).toBe(count);
    }
  });

  it.each([
    ["a page's own ink", [0, 0, 1280, 820]],
    ["ink reaching far left and right of the page", [-3000, -40, 4200, 900]],
    ["ink far past the page's right edge", [0, 0, 9000, 820]],
    ["ink far above and below the page", [0, -5000, 1280, 6000]],
  ] as const)("splits the overview of %s into columns, each drawn from the strokes of its worker's stripe", (_, extent) => {
    // The page's own rectangle is always part of the extent its index gives.
    const plan = planOverview([...extent]);
    for (const count of [1, 2, 3]) {
      const columns = overviewColumns(plan, width, count);
      // Every column of the picture is drawn by exactly one worker.
      expect(columns[0][0]).toBe(0);
      expect(columns[count - 1][1]).toBe(plan.width);
      columns.forEach(([c0, c1], k) => {
        expect(c1).toBeGreaterThanOrEqual(c0);
        if (k > 0) expect(c0).toBe(columns[k - 1][1]);
        if (c1 === c0) return;
        // The strokes that can touch its columns are those whose outlines the worker keeps for its tiles.
        const [x0, , x1] = overviewColumnRect(plan, [c0, c1]);
        const [s0, s1] = stripeSpan(k, count, width);
        expect(x0).toBeGreaterThanOrEqual(s0);
        expect(x1).toBeLessThanOrEqual(s1);
        // And they cover the page under those columns.
        expect(x0).toBeLessThanOrEqual(c0 === 0 ? -Infinity : plan.rect[0] + c0 / plan.scale);
        expect(x1).toBeGreaterThanOrEqual(c1 === plan.width ? Infinity : plan.rect[0] + c1 / plan.scale);
      });
    }
  });
});

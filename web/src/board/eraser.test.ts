import { describe, expect, it } from "vitest";
import { createHarness, inkStroke, lessonWith } from "./harness";
import type { Shape, Stroke } from "../document/types";
import { cutPoints, eraserSamples } from "./eraser";

const row = (id: string, y: number, width = 2) =>
  inkStroke(id, Array.from({ length: 21 }, (_, i) => [i * 10, y] as const), width);
const dot = (id: string, x: number, y: number, width = 2) => inkStroke(id, [[x, y]], width);
const shape = (id: string, kind: Shape["kind"], points: number[]): Shape => ({ id, kind, color: "#000", width: 2, points });

function eraser(strokes: Stroke[], shapes: Shape[] = [], mode: "partial" | "stroke" = "partial", zoom = 1) {
  const h = createHarness(lessonWith(strokes, shapes));
  h.engine.camera.zoomAt(zoom, 0, 0);
  h.engine.setTool("eraser");
  h.engine.setStyle({ eraserMode: mode });
  return h;
}

describe("eraser ring and sampling", () => {
  it.each([
    [1, 12],
    [2, 6],
    [0.5, 24],
  ])("at zoom %d the ring covers %d page units", (zoom, r) => {
    const h = eraser([], [], "partial", zoom);
    h.engine.pointerMove(h.ev(100, 100), h.rect);
    expect(h.engine.wet.eraserAt).toEqual({ x: 100 / zoom, y: 100 / zoom, r });
  });

  it("samples a fast drag in steps of at most half the radius", () => {
    const samples = eraserSamples({ x: 0, y: 0 }, { x: 100, y: 0 }, 12);
    expect(samples).toHaveLength(18);
    expect(samples[1].x).toBeCloseTo(100 / 17, 12);
    expect(samples.at(-1)).toEqual({ x: 100, y: 0 });
  });

  it("a fast drag cuts a thin stroke lying between two pointer samples", () => {
    const h = eraser([inkStroke("v", [[50, 0], [50, 200]], 1)]);
    h.drag([[0, 100], [100, 100]]);
    expect(h.engine.page.strokes).toHaveLength(2);
  });

  it("hovering shows the ring and erases nothing", () => {
    const h = eraser([row("a", 100)]);
    h.engine.pointerMove(h.ev(100, 100), h.rect);
    expect(h.engine.wet.eraserAt).not.toBeNull();
    expect(h.engine.page.strokes.map((s) => s.id)).toEqual(["a"]);
    expect(h.engine.snapshot().canUndo).toBe(false);
  });
});

describe("cutting at a circle", () => {
  const box = (p: number[]) => [Math.min(p[0], p[3]), Math.min(p[1], p[4]), Math.max(p[0], p[3]), Math.max(p[1], p[4])];
  it.each([
    ["a crossing splits at the edge, pressure interpolated", [0, 0, 0, 100, 0, 1], 50, [[0, 0, 0, 40, 0, 0.4], [60, 0, 0.6, 100, 0, 1]]],
    ["a segment wholly inside leaves nothing", [45, 0, 0.5, 55, 0, 0.5], 50, []],
    ["an end inside trims that end only", [45, 0, 0, 100, 0, 1], 50, [[60, 0, 3 / 11, 100, 0, 1]]],
    ["a segment passing outside is untouched", [0, 20, 0.5, 100, 20, 0.5], 50, null],
    ["a centre far from the box is untouched", [0, 0, 0.5, 10, 0, 0.5], 500, null],
  ] as const)("%s", (_name, points, cx, expected) => {
    const got = cutPoints(points, box([...points]), cx, 0, 10);
    if (expected === null) return expect(got).toBeNull();
    expect(got).toHaveLength(expected.length);
    got?.forEach((piece, i) => piece.forEach((v, k) => expect(v).toBeCloseTo(expected[i][k], 9)));
  });
});

describe("partial erasing", () => {
  it("crossing the middle of a stroke leaves two new strokes cut at the ring's edge", () => {
    const h = eraser([row("a", 100)]);
    h.drag([[100, 100]]);
    const strokes = h.engine.page.strokes;
    expect(strokes).toHaveLength(2);
    expect(strokes.map((s) => s.id)).not.toContain("a");
    expect(new Set(strokes.map((s) => s.id)).size).toBe(2);
    // Radius 12 plus half the stroke's width of 2.
    expect(strokes[0].points.slice(-3, -1)).toEqual([87, 100]);
    expect(strokes[1].points.slice(0, 2)).toEqual([113, 100]);
    expect(strokes[0]).toMatchObject({ tool: "pen", color: "#000", width: 2, layer: "base", bbox: [0, 100, 87, 100] });
    expect(strokes[1].bbox).toEqual([113, 100, 200, 100]);
  });

  it.each([
    ["a dot under the ring disappears", 12.9, 0],
    ["a dot just outside stays", 13, 1],
  ])("%s", (_name, dx, left) => {
    const h = eraser([dot("d", 100 + dx, 100)]);
    h.drag([[100, 100]]);
    expect(h.engine.page.strokes).toHaveLength(left);
  });

  it("one undo after a drag that split ten strokes restores all ten", () => {
    const strokes = Array.from({ length: 10 }, (_, i) => inkStroke(`s${i}`, [[40 + i * 30, 0], [40 + i * 30, 200]]));
    const h = eraser(strokes);
    const before = h.engine.doc;
    h.drag(Array.from({ length: 12 }, (_, i) => [i * 40, 100] as const));
    expect(h.engine.page.strokes).toHaveLength(20);
    expect(h.engine.history.undoStack).toHaveLength(1);
    h.engine.undo();
    expect(h.engine.doc).toBe(before);
  });

  it.each([
    ["a drag that touches nothing", [[500, 500], [600, 500]], undefined],
    ["cancelling a drag", [[0, 100], [200, 100]], "cancel"],
    ["switching tools mid-drag", [[0, 100], [200, 100]], "switch"],
  ] as const)("%s leaves the ink as it was and no undo step", (_name, path, end) => {
    const h = eraser([row("a", 100)]);
    const before = h.engine.doc;
    h.drag(path, end === undefined);
    if (end === "cancel") h.engine.pointerCancel({ pointerId: 1, pointerType: "mouse" });
    if (end === "switch") h.engine.setTool("pen");
    expect(h.engine.doc.pages[0].strokes).toBe(before.pages[0].strokes);
    expect(h.engine.snapshot().canUndo).toBe(false);
    expect(h.engine.wet.eraserAt).toBeNull();
  });
});

describe("erasing whole strokes and shapes", () => {
  it.each([
    ["stroke", 32, 0],
    ["stroke", 32.5, 1],
    ["partial", 32, 1],
  ] as const)("in %s mode a stroke of width 20 at %d units is left %d times", (mode, distance, left) => {
    const h = eraser([row("a", 100, 20)], [], mode);
    h.drag([[100, 100 + distance]]);
    expect(h.engine.page.strokes).toHaveLength(left);
  });

  it("stroke mode removes whole strokes and keeps the others", () => {
    const h = eraser([row("a", 100), row("b", 300)], [], "stroke");
    h.drag([[50, 90], [150, 110]]);
    expect(h.engine.page.strokes.map((s) => s.id)).toEqual(["b"]);
    expect(h.engine.history.undoStack).toHaveLength(1);
  });

  it.each([
    ["partial", "rect", [100, 100, 200, 200], [150, 150], 0],
    ["stroke", "rect", [100, 100, 200, 200], [95, 150], 0],
    ["partial", "line", [100, 100, 200, 200], [150, 150], 0],
    ["stroke", "arrow", [100, 100, 200, 200], [190, 110], 1],
    ["partial", "ellipse", [100, 100, 200, 200], [300, 300], 1],
  ] as const)("in %s mode a %s touched at %j is left %d times", (mode, kind, points, [x, y], left) => {
    const h = eraser([], [shape("s", kind, [...points])], mode);
    h.drag([[x, y]]);
    expect(h.engine.page.shapes).toHaveLength(left);
  });
});

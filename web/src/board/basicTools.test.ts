import { describe, expect, it } from "vitest";
import { drawShape } from "../render/draw";
import { recordingContext } from "../render/recording";
import { createHarness, testLesson } from "./harness";
import type { DrawStyle } from "./tools";

function shapeDrag(path: [number, number][], kind: DrawStyle["shapeKind"] = "rect") {
  const h = createHarness();
  h.engine.setTool("shape");
  h.engine.setStyle({ shapeKind: kind, color: "#e11d48", width: 3 });
  h.drag(path);
  return h;
}

describe("shape tool", () => {
  it.each([
    ["a click", [[100, 100]], 0],
    ["a drag of 4 units", [[100, 100], [102, 100], [104, 100]], 0],
    ["a drag of 5 units", [[100, 100], [103, 100], [100, 105]], 1],
  ] as const)("%s adds %d shapes", (_name, path, count) => {
    const h = shapeDrag(path.map(([x, y]) => [x, y]));
    expect(h.engine.page.shapes).toHaveLength(count);
    expect(h.engine.history.undoStack).toHaveLength(count);
    expect(h.engine.wet.shapePreview).toBeNull();
  });

  it("previews while dragging under one id and commits the last preview", () => {
    const h = createHarness();
    h.engine.setTool("shape");
    h.drag([[10, 10], [50, 40], [90, 70]], false);
    const preview = h.engine.wet.shapePreview;
    expect(preview).toMatchObject({ kind: "rect", color: "#0f172a", width: 2.5, layer: "base", points: [10, 10, 90, 70] });
    expect(h.engine.page.shapes).toHaveLength(0);
    h.engine.pointerUp(h.ev(90, 70), h.rect);
    expect(h.engine.page.shapes).toEqual([preview]);
    expect(preview?.id).toMatch(/^sh_/);
  });

  it.each([
    ["rect", "rect"],
    ["polygon", "rect"],
    ["ellipse", "ellipse"],
  ] as const)("the style's %s draws a %s", (style, kind) => {
    const h = shapeDrag([[10, 10], [60, 60]], style);
    expect(h.engine.page.shapes[0]).toMatchObject({ kind, color: "#e11d48", width: 3 });
  });

  it("dragging backwards draws the same rectangle", () => {
    const forward = shapeDrag([[10, 20], [90, 70]]).engine.page.shapes[0];
    const backward = shapeDrag([[90, 70], [10, 20]]).engine.page.shapes[0];
    const rects = [forward, backward].map((s) => {
      const r = recordingContext();
      drawShape(r.ctx, s);
      return r.calls("rect");
    });
    expect(rects[0]).toEqual([[10, 20, 80, 50]]);
    expect(rects[1]).toEqual(rects[0]);
  });

  it("an arrow keeps its direction, the head at the release point", () => {
    const h = shapeDrag([[90, 70], [10, 20]], "arrow");
    expect(h.engine.page.shapes[0].points).toEqual([90, 70, 10, 20]);
  });

  it("cancelling drops the preview and adds nothing", () => {
    const h = createHarness();
    h.engine.setTool("shape");
    h.drag([[10, 10], [90, 70]], false);
    h.engine.pointerCancel({ pointerId: 1, pointerType: "mouse" });
    expect(h.engine.wet.shapePreview).toBeNull();
    h.engine.pointerUp(h.ev(90, 70), h.rect);
    expect(h.engine.page.shapes).toHaveLength(0);
  });
});

describe("pan, text and geometry tools", () => {
  it("the pan tool moves the board by the screen movement and publishes the view", () => {
    const h = createHarness();
    h.engine.setTool("pan");
    h.drag([[100, 100], [130, 90], [150, 140]]);
    expect(h.engine.camera.view).toMatchObject({ panX: 50, panY: 40, zoom: 1 });
    expect(h.ui.at(-1)).toMatchObject({ panX: 50, panY: 40 });
    expect(h.engine.dryPending).toBe(true);
    h.engine.pointerMove(h.ev(300, 300), h.rect);
    expect(h.engine.camera.view.panX).toBe(50);
  });

  it.each([
    ["with a listener it asks for a text box at the release point", true],
    ["without one it changes nothing", false],
  ])("the text tool %s", (_name, listening) => {
    const doc = testLesson();
    const h = createHarness(doc, listening ? {} : { onEvent: undefined });
    h.engine.setTool("text");
    h.drag([[10, 10], [40, 30]]);
    expect(h.events).toEqual(listening ? [{ type: "place-text", x: 40, y: 30 }] : []);
    expect(h.engine.doc).toBe(doc);
  });

  it("the geometry tool leaves the pointer to the geometry layer", () => {
    const doc = testLesson();
    const h = createHarness(doc);
    h.engine.setTool("geometry");
    h.drag([[10, 10], [40, 30]]);
    expect(h.engine.doc).toBe(doc);
    expect(h.engine.wet.stroke).toBeNull();
    expect(h.engine.snapshot().tool).toBe("geometry");
  });
});

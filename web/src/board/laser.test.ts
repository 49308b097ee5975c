import { describe, expect, it } from "vitest";
import { createBoardRenderer } from "../render/renderer";
import { recordingContext } from "../render/recording";
import { createHarness, testLesson } from "./harness";

function laser() {
  const doc = testLesson();
  const h = createHarness(doc);
  h.engine.setTool("laser");
  return { h, doc };
}

describe("laser pointer", () => {
  it("fades the trail out 900 ms after its last point and then stops ticking", () => {
    const { h } = laser();
    h.drag([[10, 10], [20, 10], [30, 10]]);
    const last = h.now();
    h.advance(16);
    expect(h.engine.wet.laser?.pts).toEqual([10, 10, 1000, 20, 10, 1008, 30, 10, 1016]);
    h.advance(last + 899 - h.now());
    expect(h.engine.wet.laser?.pts.slice(-3)).toEqual([30, 10, last]);
    h.advance(17);
    expect(h.engine.wet.laser).toBeNull();
    expect(h.timers).toHaveLength(0);
  });

  it("keeps ticking while the pointer is held still, fading what lies under it", () => {
    const { h } = laser();
    h.drag([[10, 10], [20, 10]], false);
    h.advance(2000);
    expect(h.engine.wet.laser).toBeNull();
    expect(h.timers).toHaveLength(1);
    h.engine.pointerMove(h.ev(25, 10), h.rect);
    h.advance(16);
    expect(h.engine.wet.laser?.pts).toEqual([25, 10, h.now() - 16]);
  });

  it("separates two drags with a break", () => {
    const { h } = laser();
    h.drag([[10, 10], [20, 10]]);
    h.advance(100);
    h.drag([[100, 100], [110, 100]]);
    h.advance(16);
    const pts = h.engine.wet.laser?.pts ?? [];
    expect(pts.slice(6, 9)).toEqual([NaN, NaN, 1108]);
    expect(pts).toHaveLength(15);
  });

  it("never touches the document and clears the trail when the tool is left", () => {
    const { h, doc } = laser();
    h.drag([[10, 10], [20, 10], [30, 30]]);
    h.advance(50);
    expect(h.engine.wet.laser).not.toBeNull();
    h.engine.setTool("pen");
    expect(h.engine.wet.laser).toBeNull();
    expect(h.timers).toHaveLength(0);
    expect(h.engine.doc).toBe(doc);
    expect(h.docs).toEqual([]);
    expect(h.engine.snapshot().canUndo).toBe(false);
  });

  it("draws each segment fading with its end's age, skipping breaks, at constant screen width", () => {
    const r = recordingContext();
    const view = { zoom: 2, panX: 0, panY: 0, width: 100, height: 100, dpr: 1 };
    const pts = [0, 0, 50, 10, 0, 100, NaN, NaN, 600, 50, 50, 600, 60, 50, 1000];
    createBoardRenderer({ createSurface: () => { throw new Error("no tiles"); } }).renderWet(
      r.ctx,
      { stroke: null, lasso: null, shapePreview: null, selectionBox: null, eraserAt: null, laser: { pts, now: 1000 } },
      view,
    );
    // Glow then core; the first segment has faded out, the break joins nothing.
    expect(r.calls("lineTo")).toEqual([[60, 50], [60, 50]]);
    expect([0, 1].map((n) => r.stateAt("stroke", n, "lineWidth"))).toEqual([4.5, 1.25]);
    expect([0, 1].map((n) => r.stateAt("stroke", n, "globalAlpha"))).toEqual([0.55, 1]);
  });
});

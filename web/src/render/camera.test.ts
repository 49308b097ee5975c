import { describe, expect, it } from "vitest";
import { Camera } from "./camera";

function camera(width: number, height: number): Camera {
  const c = new Camera();
  c.resize(width, height, 1);
  return c;
}

describe("camera", () => {
  it.each([
    ["exactly with margins", 1328, 868, 1280, 820, 1, 24, 24],
    ["a small page stops at 2", 4000, 4000, 100, 100, 2, 1900, 1900],
    ["a tiny view stops at 0.25", 100, 100, 1280, 820, 0.25, -110, -52.5],
  ])("fits %s", (_n, w, h, pw, ph, zoom, panX, panY) => {
    const c = camera(w, h);
    c.fit(pw, ph);
    expect(c.view).toMatchObject({ zoom, panX, panY });
  });

  it.each([
    // [what, page box x0 y0 x1 y1, moved, pan after]
    ["a box in view stays", [100, 100, 300, 200], false, { panX: 0, panY: 0 }],
    ["a box below the view comes up to its bottom edge", [100, 500, 300, 700], true, { panX: 0, panY: -100 }],
    ["a box left of the view comes to its left edge", [-50, 100, 100, 200], true, { panX: 50, panY: 0 }],
    ["a box taller than the view shows its bottom, where typing goes on", [100, 200, 300, 1000], true, { panX: 0, panY: -400 }],
    ["a box wider than the view shows its left side", [-100, 100, 900, 200], true, { panX: 100, panY: 0 }],
    ["a box a hair past the edge stays, so typing does not redraw the board", [100, 100, 300, 600.3], false, { panX: 0, panY: 0 }],
  ])("shows a page box: %s", (_what, [x0, y0, x1, y1], moved, pan) => {
    const c = camera(800, 600);
    expect(c.panToShow(x0, y0, x1, y1)).toBe(moved);
    expect(c.view).toMatchObject(pan);
    // Shown once, it is shown: a second call moves nothing.
    expect(c.panToShow(x0, y0, x1, y1)).toBe(false);
  });

  it("does not fit into a view without size", () => {
    const c = new Camera();
    c.fit(1280, 820);
    expect(c.view).toMatchObject({ zoom: 1, panX: 0, panY: 0 });
  });

  it.each([
    [10, 6],
    [0.01, 0.25],
  ])("zooming by %f stops at %f, and beyond the limit the pan stays", (factor, limit) => {
    const c = camera(800, 600);
    c.zoomAt(factor, 100, 50);
    expect(c.view.zoom).toBe(limit);
    const { panX, panY } = c.view;
    c.zoomAt(factor, 300, 200);
    expect(c.view).toMatchObject({ zoom: limit, panX, panY });
  });

  it("keeps the page point under the cursor and maps both ways", () => {
    const c = camera(800, 600);
    c.panBy(13, -7);
    const before = c.toPage(220, 140);
    c.zoomAt(1.7, 220, 140);
    const after = c.toPage(220, 140);
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
    const back = c.toPage(c.toScreen(31.5, -12).x, c.toScreen(31.5, -12).y);
    expect(back.x).toBeCloseTo(31.5, 9);
    expect(back.y).toBeCloseTo(-12, 9);
  });
});

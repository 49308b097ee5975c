import { beforeAll, describe, expect, it } from "vitest";
import { buildLesson } from "../document/build";
import type { Stroke } from "../document/types";
import type { CameraView } from "./camera";
import { recordingContext, type RecordingContext } from "./recording";
import { createBoardRenderer } from "./renderer";
import { stubPath2D } from "./path2dStub";

beforeAll(stubPath2D);

const W = 1280;
const H = 800;

/**
 * A renderer drawing on recording contexts; `shadows` counts the page shadows
 * drawn anywhere. With `ink` on the page and a clock that moves `tick` ms a
 * reading, its tiles take several frames, as a dense page's do.
 */
function setup(ink: Stroke[] = [], tick = 0) {
  const surfaces: RecordingContext[] = [];
  /** The kept pictures of the desk and of the page's shadow, with the width each was made at. */
  const desks = new Map<unknown, number>();
  let clock = 0;
  const renderer = createBoardRenderer({
    tileWorker: null,
    now: () => (clock += tick),
    createSurface: (width, height, use) => {
      const r = recordingContext({ width, height, text: false });
      surfaces.push(r);
      if (use === "desk") desks.set(r.ctx.canvas, width);
      return { canvas: r.ctx.canvas, ctx: r.ctx };
    },
  });
  const page = { ...buildLesson("les_d", "D", "white", 0).pages[0], strokes: ink };
  const dry = recordingContext({ width: W, height: H });
  // One set of hidden strokes, as the board keeps: another one redraws every tile.
  const hidden = new Set<string>();
  const frame = (view: CameraView, on = dry) => renderer.renderDry(on.ctx, page, view, { background: null, hidden, deskColor: "#eef1f5", paged: true, locale: "vi" });
  const shadows = () => [dry, ...surfaces].reduce((n, r) => n + r.log.filter((e) => "set" in e && e.set === "shadowBlur").length, 0);
  /** Shadows blurred under the whole sheet, on the canvas or its kept desk, not on the small picture cut ones come from. */
  const sheetShadows = () =>
    [dry, ...surfaces].filter((r) => r.ctx.canvas.width === W && r.ctx.canvas.height === H).reduce((n, r) => n + r.log.filter((e) => "set" in e && e.set === "shadowBlur").length, 0);
  return { frame, shadows, sheetShadows, dry, page, desks };
}

describe("the desk under the page", () => {
  const still = (): CameraView => ({ zoom: 0.5, panX: 300, panY: 200, width: W, height: H, dpr: 1 });
  const moving = (n: number): CameraView => ({ zoom: 0.5, panX: 300 + 7 * n, panY: 200 - 3 * n, width: W, height: H, dpr: 1 });

  it.each([
    // Blurring the shadow costs WebKit up to 180 ms a frame: a view held
    // still, as while a page just shown gets its ink, draws it at most twice
    // (straight, then into the kept picture).
    ["a view held still", still, 2],
    // Each frame of a moving view has a desk of its own.
    ["a moving view", moving, 12],
  ])("draws the page's shadow for %s over 12 frames no more than needed", (_, view, most) => {
    const { frame, shadows, dry } = setup();
    for (let n = 0; n < 12; n++) frame(view(n));
    expect(shadows()).toBeLessThanOrEqual(most);
    expect(shadows()).toBeGreaterThan(0);
    // Every frame starts from an opaque desk over the whole canvas, drawn or blitted.
    const wholes = dry.calls("fillRect").filter((a) => a[2] === W && a[3] === H).length + dry.calls("drawImage").filter((a) => a.length === 3 && a[1] === 0 && a[2] === 0).length;
    expect(wholes).toBeGreaterThanOrEqual(12);
  });
});

describe("the desk under a page still getting its ink", () => {
  it("keeps the cut shadow until the ink is whole, and then the real one before the view is done", () => {
    const ink: Stroke[] = [];
    for (let k = 0; k < 200; k++) {
      const x = 40 + (k % 20) * 55;
      const y = 40 + Math.floor(k / 20) * 70;
      ink.push({ id: `st_${k}`, tool: "pen", color: "#0f172a", width: 2.5, layer: "base", bbox: [x, y, x + 30, y + 25], points: [x, y, 0.5, x + 20, y + 10, 0.5, x + 30, y + 25, 0.5] });
    }
    const { frame, sheetShadows } = setup(ink, 1);
    const view: CameraView = { zoom: 0.5, panX: 300, panY: 200, width: W, height: H, dpr: 1 };
    const perFrame: { done: boolean; shadows: number }[] = [];
    for (let n = 0; n < 2000 && !perFrame.at(-1)?.done; n++) {
      const before = sheetShadows();
      const done = frame(view);
      perFrame.push({ done, shadows: sheetShadows() - before });
    }
    // The ink took frames of its own, the view ended done, and the sheet's
    // shadow was blurred once: in its last frame, after the ink was whole.
    expect(perFrame.length).toBeGreaterThan(3);
    expect(perFrame.at(-1)?.done).toBe(true);
    expect(perFrame.map((f) => f.shadows)).toEqual([...perFrame.slice(1).map(() => 0), 1]);
  });
});

describe("the desk under a zoom", () => {
  /** The page's centre a quarter pixel off the view's, so no frame lies on the whole-pixel grid. */
  const about = (page: { width: number; height: number }, zoom: number): CameraView => ({
    zoom,
    panX: W / 2 + 0.25 - (page.width * zoom) / 2,
    panY: H / 2 + 0.25 - (page.height * zoom) / 2,
    width: W,
    height: H,
    dpr: 1,
  });

  it.each<[string, number[], boolean]>([
    // Every cell is a stretched tile of the settled scale, painted over all of it.
    ["zooming in, the page filling the view", [2.1, 2.4, 2.8], false],
    ["zooming out, the page still filling the view", [1.9, 1.7], false],
    // The desk shows around the page.
    ["zooming out till the page no longer fills the view", [1.2, 0.5], true],
    // Tiles held at the frame's scale may be blitted a pixel off their neighbours.
    ["coming back to the scale it settled at", [2.3, 2], true],
  ])("draws the desk on the last frame of a zoom %s only where it shows", (_, zooms, desk) => {
    const { frame, dry, page, desks } = setup();
    for (let n = 0; n < 500 && !frame(about(page, 2)); n++);
    // The desk is filled, or blitted from its kept picture.
    const deskFills = () =>
      dry.calls("fillRect").filter((a, n) => a[2] === W && a[3] === H && dry.stateAt("fillRect", n, "fillStyle") === "#eef1f5").length +
      dry.calls("drawImage").filter((a) => desks.has(a[0])).length;
    for (const zoom of zooms.slice(0, -1)) frame(about(page, zoom));
    const before = deskFills();
    frame(about(page, zooms[zooms.length - 1]));
    expect(deskFills() > before).toBe(desk);
  });
});

describe("the kept picture of the desk", () => {
  it("gives the pixels of the last one back when the canvas changes size", () => {
    const { frame, desks } = setup();
    const view = (width: number, height: number): CameraView => ({ zoom: 0.5, panX: 300, panY: 200, width, height, dpr: 1 });
    // A view held still keeps its desk from its second frame on.
    for (const [width, height] of [[W, H], [W - 100, H - 60], [W - 200, H - 120]]) {
      const on = recordingContext({ width, height });
      for (let n = 0; n < 3; n++) frame(view(width, height), on);
    }
    // Those made at a canvas's width, not the shadow's small pictures.
    const pictures = [...desks].filter(([, made]) => made >= W - 200).map(([c]) => (c as { width: number }).width);
    expect(pictures).toEqual([0, 0, W - 200]);
  });
});

describe("the shadow pictures of a zoom", () => {
  it("keeps the pixels of a few only, each put out giving its pixels back at once", () => {
    const { frame, page, desks } = setup();
    // A zoom out and back whose every frame has a shadow of its own blur, the page not filling the view.
    for (let n = 0; n <= 40; n++) {
      const zoom = 1 - 0.6 * Math.sin((Math.PI * n) / 40);
      frame({ zoom, panX: W / 2 - (page.width * zoom) / 2, panY: H / 2 - (page.height * zoom) / 2, width: W, height: H, dpr: 1 });
    }
    const pictures = [...desks].filter(([, made]) => made !== W).map(([c]) => c);
    const holding = pictures.filter((c) => (c as { width: number }).width > 0);
    expect(pictures.length).toBeGreaterThan(8);
    expect(holding.length).toBeGreaterThan(0);
    expect(holding.length).toBeLessThanOrEqual(4);
  });
});

describe("the page's border", () => {
  type Size = { width: number; height: number };
  // Where the page's left and top edges go, in CSS pixels, from its size.
  it.each<[string, number, number, (p: Size) => [number, number], boolean]>([
    ["filling the view with every edge 40 px past the canvas", 2, 1, () => [-40, -40], false],
    // At zoom 2 on one device pixel a point the line is a pixel wide: half of
    // it and a pixel of smoothing reach the canvas from 1.5 px outside.
    ["with its left edge one pixel off the canvas", 2, 1, () => [-1, -40], true],
    ["with its left edge two pixels off the canvas", 2, 1, () => [-2, -40], false],
    ["with its right edge one pixel past the canvas", 2, 1, (p) => [W + 1 - 2 * p.width, -40], true],
    ["with its bottom edge on the canvas's edge", 2, 1, (p) => [-40, H - 2 * p.height], true],
    // Two device pixels a point: the line is two pixels wide.
    ["on a dense screen, its top edge 1.8 device pixels off", 1, 2, () => [-40, -0.9], true],
    ["on a dense screen, its top edge 2.4 device pixels off", 1, 2, () => [-40, -1.2], false],
  ])("is stroked only where it reaches the canvas: a page %s", (_, zoom, dpr, at, stroked) => {
    const { frame, dry, page } = setup();
    const [panX, panY] = at(page);
    frame({ zoom, panX, panY, width: W / dpr, height: H / dpr, dpr });
    expect(dry.calls("strokeRect").length > 0).toBe(stroked);
  });
});

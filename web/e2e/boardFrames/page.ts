// A page with the board's renderer on a paged page, for pixel checks of its
// frames: a view reached through a zoom and a pan, read back beside the same
// view drawn by a renderer that never moved; a frame of the motion beside the
// same view held still; a dense page just shown, drawn over many frames,
// beside the same page drawn at once.
import { buildLesson } from "../../src/document/build";
import type { Page } from "../../src/document/types";
import type { CameraView } from "../../src/render/camera";
import { createBoardRenderer, DEFAULT_DESK, type BoardRenderer } from "../../src/render/renderer";
import { randomStrokes } from "../../src/ink/seededStrokes";

const W = 1280;
const H = 800;
const options = { background: null, hidden: new Set<string>(), deskColor: DEFAULT_DESK, paged: true, locale: "vi" as const };

function surface() {
  const canvas = new OffscreenCanvas(W, H);
  return canvas.getContext("2d", { alpha: false }) as OffscreenCanvasRenderingContext2D;
}

function renderer(options: Parameters<typeof createBoardRenderer>[0] = {}): BoardRenderer {
  return createBoardRenderer({ tileWorker: null, ...options });
}

/** Frames at one view until the renderer calls it complete; the frames it took. */
function settle(r: BoardRenderer, ctx: OffscreenCanvasRenderingContext2D, page: Page, view: CameraView): number {
  for (let n = 1; n <= 500; n++) if (r.renderDry(ctx, page, view, options)) return n;
  return Infinity;
}

/** Pixels that differ, and the largest difference of a channel; outside a rectangle, where one is given. */
function diff(a: OffscreenCanvasRenderingContext2D, b: OffscreenCanvasRenderingContext2D, outside?: number[]) {
  const x = a.getImageData(0, 0, W, H).data;
  const y = b.getImageData(0, 0, W, H).data;
  let differ = 0;
  let most = 0;
  for (let k = 0; k < x.length; k += 4) {
    const px = (k / 4) % W;
    const py = Math.floor(k / 4 / W);
    if (outside && px >= outside[0] && px < outside[2] && py >= outside[1] && py < outside[3]) continue;
    const d = Math.max(Math.abs(x[k] - y[k]), Math.abs(x[k + 1] - y[k + 1]), Math.abs(x[k + 2] - y[k + 2]));
    if (d > 0) differ += 1;
    most = Math.max(most, d);
  }
  return { differ, most };
}

const view = (zoom: number, panX: number, panY: number): CameraView => ({ zoom, panX, panY, width: W, height: H, dpr: 1 });

/**
 * Zooms out about the view's centre and settles; draws a frame at another
 * zoom, comes back to the first a few pixels off and settles again; then
 * draws the last view with a fresh renderer.
 */
function afterMotion() {
  const base = buildLesson("les_desk", "Desk", "lined_wide", 0);
  const page: Page = { ...base.pages[0], strokes: randomStrokes(400) };
  const moved = renderer();
  const ctx = surface();
  let v = view(1, 0, -10);
  for (let f = 1; f <= 12; f++) {
    const z = 1 - f * 0.04;
    v = view(z, (W - page.width * z) / 2, (H - page.height * z) / 2);
    moved.renderDry(ctx, page, v, options);
  }
  settle(moved, ctx, page, v);
  const held = v;
  moved.renderDry(ctx, page, view(0.6, held.panX, held.panY), options);
  // Back at the scale held, a few whole pixels off: every tile is in hand, only the desk is new.
  v = view(held.zoom, held.panX + 7, held.panY - 5);
  const framesAfter = settle(moved, ctx, page, v);
  const fresh = surface();
  settle(renderer(), fresh, page, v);
  return { framesAfter, ...diff(ctx, fresh) };
}

/** The first frame of a view in motion beside the same view once held still. */
function inMotion(zoom: number) {
  const base = buildLesson("les_desk", "Desk", "lined_wide", 0);
  const page: Page = { ...base.pages[0], strokes: [] };
  const r = renderer();
  const ctx = surface();
  const start = view(zoom * 1.05, 30, 20);
  settle(r, ctx, page, start);
  const v = view(zoom, (W - page.width * zoom) / 2 + 0.3, (H - page.height * zoom) / 2 + 0.6);
  const complete = r.renderDry(ctx, page, v, options);
  const still = surface();
  settle(renderer(), still, page, v);
  // The ink tiles stand in for the sheet's own pixels too: only the desk around it is compared.
  const sheet = [Math.floor(v.panX) - 1, Math.floor(v.panY) - 1, Math.ceil(v.panX + page.width * zoom) + 1, Math.ceil(v.panY + page.height * zoom) + 1];
  return { complete, ...diff(ctx, still, sheet) };
}

/**
 * A page just shown, held still, drawn a slice at a time on a clock that
 * moves a step at each reading, so every frame gets as far as the last run
 * did; beside the same page drawn at once. Counts the frames that drew
 * nothing on the canvas.
 */
function opening(step: number) {
  const base = buildLesson("les_open", "Open", "lined_wide", 0);
  const page: Page = { ...base.pages[0], strokes: randomStrokes(1500) };
  let clock = 0;
  const r = renderer({ now: () => (clock += step) });
  const ctx = surface();
  let painted = 0;
  for (const name of ["fillRect", "drawImage", "fill", "stroke", "strokeRect", "clearRect"] as const) {
    const real = ctx[name] as (...args: unknown[]) => unknown;
    (ctx as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
      painted += 1;
      return real.apply(ctx, args);
    };
  }
  const v = view(1, 0, -10);
  let frames = 0;
  let untouched = 0;
  let complete = false;
  while (!complete && frames < 5000) {
    const before = painted;
    complete = r.renderDry(ctx, page, v, options);
    frames += 1;
    if (painted === before) untouched += 1;
  }
  const whole = surface();
  settle(renderer({ frameBudgetMs: Infinity }), whole, page, v);
  return { complete, frames, untouched, ...diff(ctx, whole) };
}

Object.assign(window, { deskCheck: { afterMotion, inMotion }, openingCheck: opening });
document.title = "ready";

// A page with the board's ink tiles and real tile workers, for the overview's
// pixel check: the overview the tiles show, read back beside the same ink
// drawn straight at the overview's scale.
import { buildLesson } from "../../src/document/build";
import type { Page } from "../../src/document/types";
import { drawInk, drawPageGround } from "../../src/render/content";
import { liveOutline, OutlineCache, OutlinesNotKept, outlinesOnce, type OutlineSource } from "../../src/render/draw";
import type { Ctx2D } from "../../src/paper/draw";
import { OffThreadTiles, startTileWorkers, type TilePort } from "../../src/render/offThreadTiles";
import { createBoardRenderer } from "../../src/render/renderer";
import { InkTiles } from "../../src/render/tiles";
import { randomStrokes } from "../../src/ink/seededStrokes";
import { outlinePathOf, penOutline } from "../../src/render/outline";

const raf = () => new Promise<number>((ok) => requestAnimationFrame(ok));
const options = { background: null, hidden: new Set<string>(), locale: "vi" as const };

function pixelsOf(source: CanvasImageSource, width: number, height: number): Uint8ClampedArray {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
  ctx.drawImage(source, 0, 0);
  return ctx.getImageData(0, 0, width, height).data;
}

/** Pixels of a picture that differ from the reference's, and the reference's inked pixels. */
function differing(source: CanvasImageSource, reference: CanvasImageSource, width: number, height: number) {
  const a = pixelsOf(source, width, height);
  const b = pixelsOf(reference, width, height);
  let differ = 0;
  let inked = 0;
  for (let k = 0; k < a.length; k += 4) {
    if (a[k] !== b[k] || a[k + 1] !== b[k + 1] || a[k + 2] !== b[k + 2] || a[k + 3] !== b[k + 3]) differ += 1;
    if (b[k] < 128 && b[k + 3] > 200) inked += 1;
  }
  return { differ, inked };
}

/** Tiles over surfaces of their own, drawn by real tile workers where `workers`, counting the tiles drawn on this thread. */
function inkTiles(workers: boolean, budgetMs: number, firstAnswerMs?: number) {
  const port = workers ? startTileWorkers(2) : null;
  const counted = { drawnHere: 0, workers: port !== null };
  const tiles = new InkTiles(
    (width, height, use) => {
      if (use === "tile") counted.drawnHere += 1;
      const canvas = new OffscreenCanvas(width, height);
      return { canvas, ctx: canvas.getContext("2d") as OffscreenCanvasRenderingContext2D };
    },
    new OutlineCache(),
    () => performance.now(),
    budgetMs,
    port ? new OffThreadTiles(port) : null,
    true,
    firstAnswerMs,
  );
  return { tiles, counted };
}

async function compare(count: number) {
  const base = buildLesson("les_ov", "Ov", "lined_wide", 0);
  const page: Page = { ...base.pages[0], strokes: randomStrokes(count) };
  const { tiles, counted } = inkTiles(true, 8);
  tiles.sync(page, options);
  const view = new OffscreenCanvas(1280, 800);
  const ctx = view.getContext("2d") as OffscreenCanvasRenderingContext2D;
  type Shown = { canvas: CanvasImageSource & { width: number; height: number }; rect: number[]; scale: number; complete: boolean };
  // The overview the tiles hold, read from their private state.
  const shown = () => (tiles as unknown as { overview: { current: Shown | null } }).overview.current;
  for (let n = 0; n < 3000 && !shown()?.complete; n++) {
    await raf();
    tiles.draw(ctx, { scale: 1, ox: 0, oy: 0, width: 1280, height: 800 });
  }
  const ov = shown();
  if (!ov?.complete) return { complete: false };
  const { width, height } = ov.canvas;
  const reference = new OffscreenCanvas(width, height);
  const rctx = reference.getContext("2d") as OffscreenCanvasRenderingContext2D;
  rctx.setTransform(ov.scale, 0, 0, ov.scale, -ov.rect[0] * ov.scale, -ov.rect[1] * ov.scale);
  drawPageGround(rctx, page, options);
  drawInk(rctx, page.shapes, page.strokes, options.hidden, new OutlineCache());
  const { differ, inked } = differing(ov.canvas, reference, width, height);
  return { complete: true, width, height, differ, inked, workers: counted.workers, fromWorker: ov.canvas instanceof ImageBitmap };
}

/**
 * A dense page shown and panned at once, before the tile workers know it,
 * then held still until its tiles are all in: the view read back beside the
 * same view drawn tile by tile on this thread, and the tiles drawn on this
 * thread meanwhile. Where `before` strokes are given, a page of them is shown
 * first until its view is complete, so the workers held another dense page.
 * The pan ends at the device-pixel offsets `end`; the strokes have
 * `pointsPerStroke` points each.
 */
async function openAndPan(count: number, before = 0, end: [number, number] = [-1280, -840], pointsPerStroke = 16) {
  const base = buildLesson("les_open", "Open", "lined_wide", 0);
  const page: Page = { ...base.pages[0], strokes: randomStrokes(count, 11, pointsPerStroke) };
  // However long the workers take to start, they draw this page.
  const { tiles, counted } = inkTiles(true, 8, 10 * 60_000);
  const W = 1280;
  const H = 800;
  const view = new OffscreenCanvas(W, H);
  const ctx = view.getContext("2d") as OffscreenCanvasRenderingContext2D;
  const frame = (ox: number, oy: number) => {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, W, H);
    return tiles.draw(ctx, { scale: 2, ox, oy, width: W, height: H });
  };
  if (before > 0) {
    tiles.sync({ ...base.pages[0], strokes: randomStrokes(before, 5) }, options);
    for (let n = 0; n < 3000 && !frame(0, 0); n++) await raf();
  }
  const drawnBefore = counted.drawnHere;
  tiles.sync(page, options);
  const [ex, ey] = end;
  for (let n = 0; n <= 30; n++) {
    await raf();
    frame(Math.round((ex * n) / 30), Math.round((ey * n) / 30));
  }
  const early = counted.drawnHere - drawnBefore;
  let complete = false;
  for (let n = 0; n < 3000 && !complete; n++) {
    await raf();
    complete = frame(ex, ey);
  }
  // The same view drawn tile by tile on this thread, every tile exact in its first frame.
  const reference = new OffscreenCanvas(W, H);
  const exact = inkTiles(false, Infinity).tiles;
  exact.sync(page, options);
  exact.draw(reference.getContext("2d") as OffscreenCanvasRenderingContext2D, { scale: 2, ox: ex, oy: ey, width: W, height: H });
  const { differ, inked } = differing(view, reference, W, H);
  return { complete, workers: counted.workers, drawnEarly: early, differ, inked };
}

/**
 * A dense page just shown to tile workers that never answer, so every cell in
 * view stands in with the page's paper alone: the frame, drawn over magenta,
 * read back beside the paper drawn straight at the frame's transform over
 * magenta. Each view is drawn twice, so the second frame shows the paper's
 * picture already made.
 */
async function standIns(views: [number, number, number][]) {
  const base = buildLesson("les_ground", "Ground", "lined_wide", 0);
  const page: Page = { ...base.pages[0], strokes: randomStrokes(20_000, 13) };
  const silent: TilePort = { post() {}, onReply: null, onFailure: null };
  const tiles = new InkTiles(
    (width, height) => {
      const canvas = new OffscreenCanvas(width, height);
      return { canvas, ctx: canvas.getContext("2d") as OffscreenCanvasRenderingContext2D };
    },
    new OutlineCache(),
    () => performance.now(),
    8,
    new OffThreadTiles(silent),
    false,
    10 * 60_000,
  );
  tiles.sync(page, options);
  const W = 1280;
  const H = 800;
  const out: { differ: number; papered: number }[] = [];
  for (const [scale, ox, oy] of views) {
    const view = new OffscreenCanvas(W, H);
    const ctx = view.getContext("2d", { alpha: false }) as OffscreenCanvasRenderingContext2D;
    for (let n = 0; n < 2; n++) {
      await raf();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = "#ff00ff";
      ctx.fillRect(0, 0, W, H);
      tiles.draw(ctx, { scale, ox, oy, width: W, height: H });
    }
    const reference = new OffscreenCanvas(W, H);
    const rctx = reference.getContext("2d", { alpha: false }) as OffscreenCanvasRenderingContext2D;
    rctx.fillStyle = "#ff00ff";
    rctx.fillRect(0, 0, W, H);
    rctx.setTransform(scale, 0, 0, scale, ox, oy);
    drawPageGround(rctx, page, options);
    const { differ } = differing(view, reference, W, H);
    const px = pixelsOf(reference, W, H);
    let papered = 0;
    for (let k = 0; k < px.length; k += 4) if (!(px[k] === 255 && px[k + 1] === 0 && px[k + 2] === 255)) papered += 1;
    out.push({ differ, papered });
  }
  return out;
}

/**
 * A zoom's frames, each drawn twice by two boards in the same state, one
 * canvas filled magenta beforehand and the other cyan: a pixel the frame
 * leaves unpainted, or paints see-through, keeps the colour under it and
 * the two differ there. The boards draw on this thread with a budget no
 * frame runs out of, so both stretch and fill in the same cells.
 */
async function zoomFrames(zooms: number[]) {
  const base = buildLesson("les_zoom", "Zoom", "lined_wide", 0);
  const page: Page = { ...base.pages[0], strokes: randomStrokes(3000, 7) };
  const W = 1280;
  const H = 800;
  const dry = { background: null, hidden: new Set<string>(), deskColor: "#eef1f5", paged: true, locale: "vi" as const };
  const boards = ["#ff00ff", "#00ffff"].map((under) => {
    const renderer = createBoardRenderer({ tileWorker: null, frameBudgetMs: 60_000 });
    const canvas = new OffscreenCanvas(W, H);
    const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
    const frame = (zoom: number) => {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = under;
      ctx.fillRect(0, 0, W, H);
      // About the view's centre, a quarter pixel off the whole-pixel grid.
      const view = { zoom, panX: W / 2 + 0.25 - (page.width * zoom) / 2, panY: H / 2 + 0.25 - (page.height * zoom) / 2, width: W, height: H, dpr: 1 };
      return renderer.renderDry(ctx, page, view, dry);
    };
    return { canvas, frame };
  });
  for (const board of boards) for (let n = 0; n < 100 && !board.frame(zooms[0]); n++);
  const frames = [];
  for (const zoom of zooms.slice(1)) {
    const complete = boards.map((b) => b.frame(zoom));
    frames.push({ zoom, complete: complete[0], ...differing(boards[0].canvas, boards[1].canvas, W, H) });
  }
  return frames;
}

/**
 * The same strokes filled by each way an outline reaches a canvas, read back
 * beside them filled from Path2D outlines as kept ones are: `road` names the
 * way, `transform` the canvas's (a scale and an offset, whole or not).
 * Strokes of several widths and colours, dots and two-point strokes among
 * them, overlapping and see-through, so any change in coverage shows.
 */
function roads(road: string, transform: [number, number, number]) {
  const W = 640;
  const H = 400;
  const strokes = randomStrokes(1500, 17).map((s, i) => ({
    ...s,
    width: [1, 2.5, 6, 14][i % 4],
    color: ["#0f172a", "#dc262680", "#2563eb", "#16a34acc"][i % 3],
    points: i % 50 === 0 ? s.points.slice(0, 3) : i % 50 === 1 ? s.points.slice(0, 6) : s.points,
  }));
  const last = road !== "live";
  const ways: Record<string, OutlineSource> = { once: outlinesOnce, live: liveOutline, "not kept": new OutlinesNotKept(new OutlineCache()) };
  const kept: OutlineSource = { fill: (ctx: Ctx2D, stroke) => { const path = outlinePathOf(penOutline(stroke.points, stroke.width, last)); if (path) ctx.fill(path); } };
  const paint = (source: OutlineSource) => {
    const canvas = new OffscreenCanvas(W, H);
    const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
    ctx.setTransform(transform[0], 0, 0, transform[0], transform[1], transform[2]);
    drawInk(ctx, [], strokes, options.hidden, source);
    return canvas;
  };
  return differing(paint(ways[road]), paint(kept), W, H);
}

Object.assign(window, { roadsCheck: { roads }, overviewCheck: { compare }, openingCheck: { openAndPan }, zoomCheck: { zoomFrames }, groundCheck: { standIns } });
document.title = "ready";

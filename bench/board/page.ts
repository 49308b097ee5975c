// Benchmark page: a board engine with the real renderer on two canvases,
// driven by run.mjs. Figures are collected in the page and read back.
//
// The page drives every frame itself: the engine's frame requests are queued
// and run from the page's own animation frames, so no drawing happens
// outside the timed part. Frames run as the program runs them, with no pixel
// read back, except where a frame is set beside its floor in the same
// animation frame: there both read a pixel back, so each is timed with the
// raster work it defers, and the ratio compares like with like. The floor is
// the blit of a cached picture of the whole page for pans, the fill of the
// visible strokes' outlines for zooms. A pan by parts of a pixel also times a
// second floor after both: the same picture blitted at the view's own
// offset, resampled, as showing the page exactly where the view puts it
// would cost. The pan on opening has no floor in its frames: its frames'
// intervals are set beside those of frames that only blit the same picture
// along the same path.
import { BoardEngine } from "../../web/src/board/engine";
import { buildLesson } from "../../web/src/document/build";
import type { Page, Stroke } from "../../web/src/document/types";
import type { CameraView } from "../../web/src/render/camera";
import { drawPageGround, drawInk } from "../../web/src/render/content";
import { drawStroke, OutlineCache, strokeExtent } from "../../web/src/render/draw";
import { createBoardRenderer } from "../../web/src/render/renderer";
import { OffThreadTiles, startTileWorkers } from "../../web/src/render/offThreadTiles";
import { TILE } from "../../web/src/render/tilePaint";
import { packedBuffers, packStrokes } from "../../web/src/render/tileWire";
import { randomStrokes } from "../../web/src/ink/seededStrokes";

const W = 1280;
const H = 800;
const dry = document.getElementById("dry") as HTMLCanvasElement;
const wet = document.getElementById("wet") as HTMLCanvasElement;
const dryCtx = dry.getContext("2d", { alpha: false }) as CanvasRenderingContext2D;
const wetCtx = wet.getContext("2d", { desynchronized: true }) as CanvasRenderingContext2D;

// The ink tiles say what each picture they make is for: the low-resolution
// overview is a stand-in; a tile (drawn here or by the tile worker) blitted
// with a size of its own is one of another scale, stretched, also a stand-in;
// a worker's picture that is not a tile's size is the overview it drew.
// The picture of the view holds exact tiles only.
const overviews = new WeakSet<object>();
const tiles = new WeakSet<object>();
let overviewShown = false;
let scaledShown = false;
/** Tiles drawn on the page's thread during timed frames (a fresh surface each). */
let tilesDrawnHere = 0;
let timing = false;
const blit = dryCtx.drawImage.bind(dryCtx) as (image: CanvasImageSource, ...rest: number[]) => void;
dryCtx.drawImage = ((image: CanvasImageSource, ...rest: number[]) => {
  // The tile workers' pictures are tiles, but for the overview one of them draws.
  const workersOverview = image instanceof ImageBitmap && (image.width !== TILE || image.height !== TILE);
  if (overviews.has(image) || workersOverview) overviewShown = true;
  else if ((tiles.has(image) || image instanceof ImageBitmap) && rest.length > 2) scaledShown = true;
  blit(image, ...rest);
}) as typeof dryCtx.drawImage;

let frameNo = 0;
let queued: (() => void) | null = null;
const wetDrawn: { frame: number; at: number }[] = [];
const renderer = createBoardRenderer({
  ...(new URLSearchParams(location.search).get("workers") === "0" ? { tileWorker: null } : {}),
  createSurface(width, height, use) {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
    if (use === "overview") overviews.add(canvas);
    else if (use === "tile") {
      tiles.add(canvas);
      if (timing) tilesDrawnHere += 1;
    }
    return { canvas, ctx };
  },
});
const engine = new BoardEngine(buildLesson("les_bench", "Bench", "lined_wide", 0), {
  renderer: {
    ...renderer,
    renderWet(ctx, state, view) {
      renderer.renderWet(ctx, state, view);
      if (state.stroke) wetDrawn.push({ frame: frameNo, at: performance.now() });
    },
  },
  requestFrame: (cb) => {
    queued = cb;
  },
});
engine.attach({ dry: dryCtx, wet: wetCtx }, W, H, 1);

const raf = () => new Promise<number>((ok) => requestAnimationFrame(ok));
(function count() {
  frameNo += 1;
  requestAnimationFrame(count);
})();

/** The engine's frames while a first showing is timed: when each began, and how long it took. */
let framesRun: [number, number][] | null = null;

/**
 * Runs the frame the engine asked for, if any, and gives its time. With
 * `readBack`, reading a pixel makes its deferred raster work count in it,
 * as its floor's does; the program itself never reads one back.
 */
function engineFrame(readBack = false): number {
  const t = performance.now();
  const cb = queued;
  queued = null;
  cb?.();
  if (readBack) dryCtx.getImageData(0, 0, 1, 1);
  const ms = performance.now() - t;
  framesRun?.push([t, ms]);
  return ms;
}

function stats(list: number[]) {
  const s = [...list].sort((a, b) => a - b);
  const q = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  const mean = s.reduce((a, b) => a + b, 0) / Math.max(1, s.length);
  return { median: q(0.5), p95: q(0.95), mean };
}

function setView(zoom: number, panX: number, panY: number) {
  engine.camera.view = { ...engine.camera.view, zoom, panX, panY };
  engine.zoomAt(1, 0, 0);
}

/** Frames until the engine stops asking: the view's exact tiles are all drawn. */
async function settle(limit = 2000): Promise<number> {
  let frames = 0;
  while (queued && frames < limit) {
    await raf();
    engineFrame();
    frames += 1;
  }
  return frames;
}

/** The whole page at `zoom`, as the blit floor's cached picture. */
function pagePicture(page: Page, zoom: number, outlines: OutlineCache): OffscreenCanvas {
  const canvas = new OffscreenCanvas(Math.ceil(page.width * zoom), Math.ceil(page.height * zoom));
  const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
  ctx.setTransform(zoom, 0, 0, zoom, 0, 0);
  drawPageGround(ctx, page, { background: null, hidden: new Set(), locale: "vi" });
  drawInk(ctx, page.shapes, page.strokes, new Set(), outlines);
  ctx.getImageData(0, 0, 1, 1);
  return canvas;
}

/**
 * The whole page at `zoom`, as `pagePicture` draws it, drawn by a worker that
 * ends with it: the pictures taken before the memory is read leave none of
 * their outlines behind on the page's thread.
 */
async function pagePictureApart(page: Page, zoom: number): Promise<OffscreenCanvas> {
  const worker = new Worker(new URL("./floorWorker.ts", import.meta.url), { type: "module" });
  const fresh = packStrokes(page.strokes, page.strokes.map((_, k) => k));
  const bitmap = await new Promise<ImageBitmap>((ok) => {
    worker.onmessage = (event: MessageEvent<ImageBitmap>) => ok(event.data);
    worker.postMessage({ page: { ...page, strokes: [] }, fresh, zoom }, packedBuffers(fresh));
  });
  worker.terminate();
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  ctx.getImageData(0, 0, 1, 1);
  return canvas;
}

/** Gives a floor's picture's pixels back at once rather than at the next collection. */
function release(picture: OffscreenCanvas) {
  picture.width = 0;
  picture.height = 0;
}

interface Sample {
  engine: number[];
  floor: number[];
  /** The floor blitted at the view's own offset, on pans by parts of a pixel. */
  resampled: number[];
  /** Frames showing the overview; frames showing the overview or stretched tiles. */
  overview: number;
  standIn: number;
  /** Tiles drawn on the page's thread rather than by the tile workers. */
  drawnHere: number;
  /** Time between the motion's animation frames. */
  intervals: number[];
  /** The engine's own script for each view change, before any drawing. */
  viewChange: number[];
}

function timedEngineFrame(out: Sample, readBack: boolean) {
  overviewShown = false;
  scaledShown = false;
  const drawn = tilesDrawnHere;
  timing = true;
  out.engine.push(engineFrame(readBack));
  timing = false;
  out.drawnHere += tilesDrawnHere - drawn;
  if (overviewShown) out.overview += 1;
  if (overviewShown || scaledShown) out.standIn += 1;
}

/**
 * A pan from the page's top-left corner to its bottom-right one, at a zoom
 * where the page is larger than the view, so every step brings in tiles
 * never drawn before. `fraction` pans by parts of a pixel; `resampled`, a
 * copy of `picture`, is then blitted at the view's own offset too. It is a
 * picture of its own because the first blit of a picture in an animation
 * frame costs more than the next ones: each floor pays its own. A pan
 * `asProgram` runs its frames as the program does: no floor beside them and
 * no pixel read back.
 */
async function pan(
  page: Page,
  zoom: number,
  frames: number,
  fraction: boolean,
  picture: OffscreenCanvas,
  resampled?: OffscreenCanvas,
  settleFirst = true,
  asProgram = false,
): Promise<Sample> {
  setView(zoom, 0, 0);
  if (settleFirst) await settle();
  const dx = (W - page.width * zoom) / frames;
  const dy = (H - page.height * zoom) / frames;
  const out: Sample = { engine: [], floor: [], resampled: [], overview: 0, standIn: 0, drawnHere: 0, intervals: [], viewChange: [] };
  let x = 0;
  let y = 0;
  let prev = NaN;
  for (let f = 0; f < frames; f++) {
    const stamp = await raf();
    if (f > 0) out.intervals.push(stamp - prev);
    prev = stamp;
    const nx = (f + 1) * dx;
    const ny = (f + 1) * dy;
    // Whole-pixel steps land on the pixel grid; fractional ones never do.
    const tx = fraction ? nx + 0.37 : Math.round(nx);
    const ty = fraction ? ny + 0.61 : Math.round(ny);
    const t = performance.now();
    engine.camera.panBy(tx - x, ty - y);
    engine.zoomAt(1, 0, 0);
    out.viewChange.push(performance.now() - t);
    x = tx;
    y = ty;
    const floor = () => {
      const t = performance.now();
      dryCtx.setTransform(1, 0, 0, 1, 0, 0);
      dryCtx.drawImage(picture, Math.round(x), Math.round(y));
      dryCtx.getImageData(0, 0, 1, 1);
      out.floor.push(performance.now() - t);
    };
    if (asProgram) {
      timedEngineFrame(out, false);
      continue;
    }
    if (f % 2 === 1) floor();
    timedEngineFrame(out, true);
    if (f % 2 === 0) floor();
    if (resampled) {
      const t = performance.now();
      dryCtx.setTransform(1, 0, 0, 1, 0, 0);
      dryCtx.drawImage(resampled, x, y);
      dryCtx.getImageData(0, 0, 1, 1);
      out.resampled.push(performance.now() - t);
    }
  }
  return out;
}

/**
 * The floor of a pan run as the program runs it: frames that only blit
 * `picture` along the same path, no pixel read back. Gives the time between
 * their animation frames.
 */
async function blitAlone(page: Page, zoom: number, frames: number, picture: OffscreenCanvas): Promise<number[]> {
  const dx = (W - page.width * zoom) / frames;
  const dy = (H - page.height * zoom) / frames;
  const intervals: number[] = [];
  let prev = NaN;
  for (let f = 0; f < frames; f++) {
    const stamp = await raf();
    if (f > 0) intervals.push(stamp - prev);
    prev = stamp;
    dryCtx.setTransform(1, 0, 0, 1, 0, 0);
    dryCtx.drawImage(picture, Math.round((f + 1) * dx), Math.round((f + 1) * dy));
  }
  return intervals;
}

/** Zoom after frame f of a continuous 1 → 2 → 0.5 → 1 zoom of `frames` frames. */
function zoomAt(f: number, frames: number): number {
  const third = frames / 3;
  if (f < third) return 2 ** (f / third);
  if (f < 2 * third) return 2 * 0.25 ** ((f - third) / third);
  return 0.5 * 2 ** ((f - 2 * third) / third);
}

async function zoom(page: Page, frames: number, outlines: OutlineCache): Promise<Sample & { settle: number }> {
  setView(1, 0, 0);
  await settle();
  const boxes = page.strokes.map(strokeExtent);
  const out: Sample = { engine: [], floor: [], resampled: [], overview: 0, standIn: 0, drawnHere: 0, intervals: [], viewChange: [] };
  let prev = NaN;
  for (let f = 1; f <= frames; f++) {
    const stamp = await raf();
    if (f > 1) out.intervals.push(stamp - prev);
    prev = stamp;
    const z = zoomAt(f, frames);
    engine.zoomAt(z / engine.camera.view.zoom, W / 2, H / 2);
    const view = engine.camera.view;
    const floor = () => {
      const t = performance.now();
      refill(page.strokes, boxes, view, outlines);
      dryCtx.getImageData(0, 0, 1, 1);
      out.floor.push(performance.now() - t);
    };
    if (f % 2 === 1) floor();
    timedEngineFrame(out, true);
    if (f % 2 === 0) floor();
  }
  return { ...out, settle: await settle() };
}

/**
 * The same zoom with no floor in its frames: how often the board redraws
 * while zooming. Its floor, `fillAlone`, is a frame that only fills the
 * canvas: what the engine's painting and compositing of a changed canvas
 * cost before the board draws anything.
 */
async function zoomAlone(page: Page, frames: number): Promise<{ engine: number[]; intervals: number[] }> {
  setView(1, 0, 0);
  await settle();
  const out = { engine: [] as number[], intervals: [] as number[] };
  let prev = NaN;
  for (let f = 1; f <= frames; f++) {
    const stamp = await raf();
    if (f > 1) out.intervals.push(stamp - prev);
    prev = stamp;
    engine.zoomAt(zoomAt(f, frames) / engine.camera.view.zoom, W / 2, H / 2);
    out.engine.push(engineFrame());
  }
  await settle();
  return out;
}

async function fillAlone(frames: number): Promise<number[]> {
  const intervals: number[] = [];
  let prev = NaN;
  for (let f = 1; f <= frames; f++) {
    const stamp = await raf();
    if (f > 1) intervals.push(stamp - prev);
    prev = stamp;
    dryCtx.setTransform(1, 0, 0, 1, 0, 0);
    dryCtx.fillStyle = f % 2 ? "#ffffff" : "#fefefe";
    dryCtx.fillRect(0, 0, W, H);
  }
  return intervals;
}

/** The floor of a zoom frame: the visible strokes' cached outlines filled again. */
function refill(strokes: readonly Stroke[], boxes: readonly number[][], view: CameraView, outlines: OutlineCache) {
  dryCtx.setTransform(1, 0, 0, 1, 0, 0);
  dryCtx.fillStyle = "#ffffff";
  dryCtx.fillRect(0, 0, W, H);
  dryCtx.setTransform(view.zoom, 0, 0, view.zoom, view.panX, view.panY);
  const x0 = -view.panX / view.zoom;
  const y0 = -view.panY / view.zoom;
  const x1 = (W - view.panX) / view.zoom;
  const y1 = (H - view.panY) / view.zoom;
  for (let i = 0; i < strokes.length; i++) {
    const b = boxes[i];
    if (b[0] < x1 && b[2] > x0 && b[1] < y1 && b[3] > y0) drawStroke(dryCtx, strokes[i], outlines);
  }
}

/**
 * The longest gap of a 5 ms timer while `run` runs: the page's longest
 * stall, in engines that record no long tasks too.
 */
async function longestGap<T>(run: () => Promise<T>): Promise<{ result: T; gap: number; gapFrom: number }> {
  let last = performance.now();
  let gap = 0;
  let gapFrom = last;
  let on = true;
  const beat = () => {
    const now = performance.now();
    if (now - last > gap) gapFrom = last;
    gap = Math.max(gap, now - last);
    last = now;
    if (on) setTimeout(beat, 5);
  };
  setTimeout(beat, 5);
  const result = await run();
  beat();
  on = false;
  return { result, gap, gapFrom };
}

/** Long tasks the browser reported, as [start, duration] in ms on the page's clock. */
const longTasks: [number, number][] = [];
if (PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longTasks.push([e.startTime, e.duration]);
  }).observe({ type: "longtask" });
}

/** The longest task that started between two times: a long-task entry, or a timed frame when longer (tasks under 50 ms make no entry). */
function longestTask(from: number, to: number, frames: readonly number[]): number {
  const entries = longTasks.filter(([at]) => at >= from && at <= to).map(([, d]) => d);
  return Math.max(0, ...entries, ...frames);
}

/**
 * The page's first showing: loaded, then its frames run until every tile in
 * view is exact, each in an animation frame of its own.
 */
function firstShowing(base: ReturnType<typeof buildLesson>, page: Page) {
  return longestGap(async () => {
    const loadFrom = performance.now();
    engine.load({ ...base, pages: [page] });
    const t0 = performance.now();
    engineFrame();
    const first = performance.now() - t0;
    await settle();
    return { load: t0 - loadFrom, first, shown: performance.now() - t0 };
  });
}

/** The first showing alone, for runs that measure nothing else. */
async function opening(count: number) {
  const base = buildLesson("les_bench", "Bench", "lined_wide", 0);
  framesRun = [];
  const r = await firstShowing(base, { ...base.pages[0], strokes: randomStrokes(count) });
  const frames = framesRun;
  framesRun = null;
  // What of the longest stall was the engine's own frames; the rest was the browser's painting and the tasks between frames.
  const inStall = frames.filter(([at]) => at >= r.gapFrom && at < r.gapFrom + r.gap);
  return {
    count,
    load: r.result.load,
    firstFrame: r.result.first,
    shown: r.result.shown,
    openStall: r.gap,
    stallFrames: { count: inStall.length, ms: inStall.reduce((a, [, ms]) => a + ms, 0) },
    frames: { count: frames.length, ms: frames.reduce((a, [, ms]) => a + ms, 0), longest: Math.max(0, ...frames.map(([, ms]) => ms)) },
  };
}

/**
 * `page` shown after another page was, and panned at once: a pan begun on the
 * frame after its first one, while the board still gets to know the page.
 * The floor of that pan is made before the page is shown.
 */
async function earlyPan(base: ReturnType<typeof buildLesson>, page: Page, frames: number) {
  const earlyPicture = await pagePictureApart(page, 2);
  await raf();
  await raf();
  engine.load({ ...base, pages: [page] });
  engineFrame();
  await new Promise<void>((ok) => setTimeout(ok, 0));
  const earlyFrom = performance.now();
  // Marks for a profile's trace: the tasks between them are the pan's.
  performance.mark("early pan from");
  const panEarly = await longestGap(() => pan(page, 2, frames, false, earlyPicture, undefined, false, true));
  performance.mark("early pan to");
  const earlyTo = performance.now();
  // Long-task entries come in after their task.
  await raf();
  const blitIntervals = await blitAlone(page, 2, frames, earlyPicture);
  release(earlyPicture);
  return {
    pan: panEarly,
    blit: stats(blitIntervals),
    longest: longestTask(earlyFrom, earlyTo, panEarly.result.engine),
    longestFrame: Math.max(...panEarly.result.engine),
    seconds: (earlyTo - earlyFrom) / 1000,
  };
}

/** The pan on opening alone: a page shown and settled, then another shown and panned at once. */
async function openingPan(count: number, frames: number) {
  const base = buildLesson("les_bench", "Bench", "lined_wide", 0);
  await firstShowing(base, { ...base.pages[0], strokes: randomStrokes(count) });
  const mark = (window as unknown as { memoryMark?: (label: string) => Promise<void> }).memoryMark;
  await mark?.("opened");
  const early = await earlyPan(base, { ...base.pages[0], strokes: randomStrokes(count) }, frames);
  await mark?.("early pan");
  await settle();
  const s = early.pan.result;
  return {
    count,
    stall: early.pan.gap,
    engine: stats(s.engine),
    standIn: s.standIn / s.engine.length,
    overview: s.overview / s.engine.length,
    drawnHere: s.drawnHere,
    interval: stats(s.intervals),
    longest: early.longest,
    longestFrame: early.longestFrame,
    seconds: early.seconds,
    blit: early.blit,
  };
}

/**
 * The page's thread's time sending dense pages' ink to two tile workers, a
 * fresh page each run: the sync, then each task the ink goes over in between
 * frames, timed alone (the tasks run through one channel, as the board's do).
 * The workers warm each page before the next is sent. On a busy machine a
 * task's time is mostly waiting for a core; the least of the runs is the one
 * to compare.
 */
async function sending(count: number, runs: number) {
  const port = startTileWorkers(2);
  if (!port) return null;
  const tasks: number[] = [];
  const waiting: (() => void)[] = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const task = waiting.shift() as () => void;
    const t = performance.now();
    task();
    tasks.push(performance.now() - t);
  };
  const tiles = new OffThreadTiles(port, undefined, (task) => {
    waiting.push(task);
    channel.port2.postMessage(null);
  });
  const base = buildLesson("les_bench", "Bench", "lined_wide", 0).pages[0];
  const out: { total: number; longest: number; tasks: number }[] = [];
  for (let run = 0; run < runs; run++) {
    const page = { ...base, strokes: randomStrokes(count, 11 + run) };
    const warm = new Promise<void>((ok) => (tiles.onWarm = ok));
    tasks.length = 0;
    const t = performance.now();
    tiles.sync(page, { background: null, hidden: new Set(), locale: "vi" });
    tasks.push(performance.now() - t);
    while (!tiles.ready) await new Promise((ok) => setTimeout(ok, 20));
    await warm;
    out.push({ total: tasks.reduce((a, b) => a + b, 0), longest: Math.max(...tasks), tasks: tasks.length });
  }
  channel.port1.close();
  return { count, runs: out };
}

/**
 * A board opened once, as a teacher meets it: one page shown in a fresh
 * page, panned across at zoom 2 at once and then zoomed 1 → 2 → 0.5 → 1,
 * its frames run as the program runs them, then held still. The driver
 * reads the renderer's memory after it: no earlier page's garbage is held.
 */
async function openedOnce(count: number, frames: { pan: number; zoom: number }) {
  const base = buildLesson("les_bench", "Bench", "lined_wide", 0);
  const page: Page = { ...base.pages[0], strokes: randomStrokes(count) };
  const opening = await firstShowing(base, page);
  // Nothing is blitted beside a pan run as the program runs it.
  const none = new OffscreenCanvas(1, 1);
  const panned = await pan(page, 2, frames.pan, false, none, undefined, true, true);
  const zoomed = await zoomAlone(page, frames.zoom);
  await settle();
  return {
    count,
    shown: opening.result.shown,
    openStall: opening.gap,
    pan: { interval: stats(panned.intervals), standIn: panned.standIn / panned.engine.length },
    zoom: stats(zoomed.intervals),
  };
}

async function motion(count: number, frames: { pan: number; zoom: number; early: number }) {
  const base = buildLesson("les_bench", "Bench", "lined_wide", 0);
  // Each showing gets strokes of its own, so nothing cached for one serves the other.
  const fresh = (): Page => ({ ...base.pages[0], strokes: randomStrokes(count) });
  let page = fresh();
  const opening = await firstShowing(base, page);
  const firstFrame = opening.result.first;
  const mark = (window as unknown as { memoryMark?: (label: string) => Promise<void> }).memoryMark;
  await mark?.("opened");
  page = fresh();
  const early = await earlyPan(base, page, frames.early);
  await mark?.("early pan");
  await settle();
  await mark?.("settled");
  // The floors' own pictures and outlines are made before any timing; the
  // renderer's memory is read between the two pans with none of them held
  // (their pixels alone are tens of megabytes), so it is the board's own.
  const wholePicture = await pagePictureApart(page, 2);
  const interval: number[] = [];
  let last = await raf();
  let done = false;
  const tick = (async function ticks() {
    for (;;) {
      const now = await raf();
      interval.push(now - last);
      last = now;
      if (done) return;
    }
  })();
  const panWhole = await longestGap(() => pan(page, 2, frames.pan, false, wholePicture));
  release(wholePicture);
  // The driver reads the renderer's memory here, between two pans, outside any timed frame.
  await mark?.("pan");
  const outlines = new OutlineCache();
  const pictures = { 1.5: pagePicture(page, 1.5, outlines), resampled: pagePicture(page, 1.5, outlines) };
  const panFraction = await longestGap(() => pan(page, 1.5, frames.pan, true, pictures[1.5], pictures.resampled));
  const zooming = await longestGap(() => zoom(page, frames.zoom, outlines));
  const zoomOnly = await longestGap(() => zoomAlone(page, frames.zoom));
  const fillOnly = await fillAlone(frames.zoom);
  done = true;
  await tick;
  const phase = ({ result: s, gap }: { result: Sample; gap: number }) => ({
    stall: gap,
    interval: stats(s.intervals),
    engine: stats(s.engine),
    floor: stats(s.floor),
    resampled: s.resampled.length > 0 ? stats(s.resampled) : null,
    overview: s.overview / s.engine.length,
    standIn: s.standIn / s.engine.length,
    drawnHere: s.drawnHere,
    viewChange: s.viewChange.length > 0 ? stats(s.viewChange) : null,
  });
  return {
    count,
    firstFrame,
    shown: opening.result.shown,
    openStall: opening.gap,
    early: { ...phase(early.pan), longest: early.longest, longestFrame: early.longestFrame, seconds: early.seconds, blit: early.blit },
    pan: phase(panWhole),
    fractionalPan: phase(panFraction),
    zoom: { ...phase(zooming), settle: zooming.result.settle },
    zoomAlone: { engine: stats(zoomOnly.result.engine), interval: stats(zoomOnly.result.intervals), stall: zoomOnly.gap, fill: stats(fillOnly) },
    interval: stats(interval),
  };
}

wet.addEventListener("pointerdown", (e) => engine.pointerDown(e, wet.getBoundingClientRect()));
wet.addEventListener("pointermove", (e) => {
  pending.push({ frame: frameNo, stamp: e.timeStamp });
  engine.pointerMove(e, wet.getBoundingClientRect(), e.getCoalescedEvents());
});
wet.addEventListener("pointerup", (e) => engine.pointerUp(e, wet.getBoundingClientRect()));
const pending: { frame: number; stamp: number }[] = [];
let live = false;
// Live ink runs the engine's frames as the browser would.
(function pump() {
  if (live && queued) engineFrame();
  requestAnimationFrame(pump);
})();

/**
 * Script heaps of the page and of each of its workers, in bytes, after a
 * garbage collection; null where the browser cannot say.
 */
async function heaps(): Promise<{ page: number; workers: number[] } | null> {
  const measure = (performance as unknown as { measureUserAgentSpecificMemory?: () => Promise<MemoryMeasurement> }).measureUserAgentSpecificMemory;
  if (!measure || !crossOriginIsolated) return null;
  const result = await measure.call(performance);
  let page = 0;
  const workers: number[] = [];
  for (const entry of result.breakdown) {
    for (const who of entry.attribution) {
      const share = entry.bytes / entry.attribution.length;
      if (who.scope === "Window") page += share;
      // Workers started from the same script share its address: each has an entry of its own.
      else if (who.scope === "DedicatedWorkerGlobalScope") workers.push(share);
    }
  }
  return { page, workers };
}

interface MemoryMeasurement {
  bytes: number;
  breakdown: { bytes: number; attribution: { url: string; scope: string }[]; types: string[] }[];
}

/** The smallest step the page's clock takes. */
function clockStep(): number {
  let step = Infinity;
  for (let i = 0; i < 200; i++) {
    const t = performance.now();
    let u = performance.now();
    while (u === t) u = performance.now();
    step = Math.min(step, u - t);
  }
  return step;
}

Object.assign(window, {
  bench: {
    motion,
    openedOnce,
    opening,
    openingPan,
    sending,
    clockStep,
    heaps,
    async liveInk(count: number) {
      const base = buildLesson("les_bench", "Bench", "lined_wide", 0);
      engine.load({ ...base, pages: [{ ...base.pages[0], strokes: randomStrokes(count) }] });
      await settle();
      live = true;
    },
  },
  latency() {
    live = false;
    // Each move is matched with the first wet frame drawn after it.
    const out: { ms: number; frames: number }[] = [];
    for (const ev of pending) {
      const drawn = wetDrawn.find((d) => d.at >= ev.stamp);
      if (drawn) out.push({ ms: drawn.at - ev.stamp, frames: drawn.frame - ev.frame });
    }
    pending.length = 0;
    wetDrawn.length = 0;
    return { ms: stats(out.map((o) => o.ms)), sameFrame: out.filter((o) => o.frames <= 1).length, total: out.length };
  },
});
document.title = "ready";

// Benchmark page: a board engine with the real renderer on two canvases,
// driven by run.mjs. Figures are collected in the page and read back.
import { BoardEngine } from "../../web/src/board/engine";
import { buildLesson } from "../../web/src/document/build";
import type { Stroke } from "../../web/src/document/types";
import { createBoardRenderer } from "../../web/src/render/renderer";
import { TILE } from "../../web/src/render/tiles";
import { randomStrokes } from "../lib/strokes";

const dry = document.getElementById("dry") as HTMLCanvasElement;
const wet = document.getElementById("wet") as HTMLCanvasElement;
const dryCtx = dry.getContext("2d", { alpha: false }) as CanvasRenderingContext2D;
const wetCtx = wet.getContext("2d", { desynchronized: true }) as CanvasRenderingContext2D;

const strokes = (count: number): Stroke[] => randomStrokes(count);

// Any picture the ink tiles make that is not a tile is the low-resolution
// stand-in; a frame that blits one onto the dry canvas shows a stand-in.
const standIns = new WeakSet<object>();
let standInShown = false;
const blit = dryCtx.drawImage.bind(dryCtx) as (image: CanvasImageSource, ...rest: number[]) => void;
dryCtx.drawImage = ((image: CanvasImageSource, ...rest: number[]) => {
  if (standIns.has(image)) standInShown = true;
  blit(image, ...rest);
}) as typeof dryCtx.drawImage;

let frameNo = 0;
const wetDrawn: { frame: number; at: number }[] = [];
const renderer = createBoardRenderer({
  createSurface(width, height) {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
    if (width !== TILE || height !== TILE) standIns.add(canvas);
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
});
engine.attach({ dry: dryCtx, wet: wetCtx }, 1280, 800, 1);

const raf = () => new Promise<number>((ok) => requestAnimationFrame(ok));
(function count() {
  frameNo += 1;
  requestAnimationFrame(count);
})();

function stats(list: number[]) {
  const s = [...list].sort((a, b) => a - b);
  const q = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p95: q(0.95), max: s[s.length - 1] };
}

/** Steps of one motion phase: whole-pixel pans, pans by parts of a pixel (trackpad, smooth wheel), zooms. */
const PHASES = {
  pan: (f: number) => {
    engine.camera.panBy(f % 120 < 60 ? -7 : 7, f % 80 < 40 ? 4 : -4);
    engine.zoomAt(1, 0, 0);
  },
  fractionalPan: (f: number) => {
    engine.camera.panBy(f % 120 < 60 ? -2.37 : 2.37, f % 80 < 40 ? 1.61 : -1.61);
    engine.zoomAt(1, 0, 0);
  },
  zoom: (f: number) => engine.zoomAt(f % 60 < 30 ? 1.02 : 1 / 1.02, 640, 400),
};
type Phase = keyof typeof PHASES;

async function motion(count: number, frames: number) {
  const base = buildLesson("les_bench", "Bench", "lined_wide", 0);
  engine.load({ ...base, pages: [{ ...base.pages[0], strokes: strokes(count) }] });
  const t0 = performance.now();
  engine.renderNow();
  dryCtx.getImageData(0, 0, 1, 1);
  const firstFrame = performance.now() - t0;
  await raf();
  const names = Object.keys(PHASES) as Phase[];
  const times = Object.fromEntries(names.map((n) => [n, [] as number[]])) as Record<Phase, number[]>;
  const shown = Object.fromEntries(names.map((n) => [n, 0])) as Record<Phase, number>;
  const interval: number[] = [];
  let last = await raf();
  for (let f = 0; f < frames; f++) {
    const now = await raf();
    interval.push(now - last);
    last = now;
    const phase = names[Math.min(names.length - 1, Math.floor((f * names.length) / frames))];
    const t = performance.now();
    PHASES[phase](f);
    standInShown = false;
    engine.renderNow();
    // Canvas drawing is deferred; reading a pixel makes the frame's raster work count.
    dryCtx.getImageData(0, 0, 1, 1);
    times[phase].push(performance.now() - t);
    if (standInShown) shown[phase] += 1;
  }
  const phase = (n: Phase) => ({ ...stats(times[n]), standIn: shown[n] / times[n].length });
  return { count, firstFrame, pan: phase("pan"), fractionalPan: phase("fractionalPan"), zoom: phase("zoom"), interval: stats(interval) };
}

wet.addEventListener("pointerdown", (e) => engine.pointerDown(e, wet.getBoundingClientRect()));
wet.addEventListener("pointermove", (e) => {
  pending.push({ frame: frameNo, stamp: e.timeStamp });
  engine.pointerMove(e, wet.getBoundingClientRect(), e.getCoalescedEvents());
});
wet.addEventListener("pointerup", (e) => engine.pointerUp(e, wet.getBoundingClientRect()));
const pending: { frame: number; stamp: number }[] = [];

Object.assign(window, {
  bench: { motion },
  latency() {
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

// The board benchmark's printed figures, the same for every engine it runs in.
const f = (n) => n.toFixed(2).padStart(7);
const pct = (share) => `${(share * 100).toFixed(0)} %`.padStart(5);
const ratio = (a, b) => `${(a / b).toFixed(2)}×`.padStart(6);

export function printHeader(frames, step) {
  console.log("Main-thread time per frame in ms (median / mean / p95), each frame followed in the same animation frame by its floor.");
  console.log(`Clock step: ${(step * 1000).toFixed(0)} µs.`);
  console.log(`Pans: ${frames.pan} frames from the page's top-left corner to its bottom-right one (zoom 2 by whole pixels, zoom 1.5 by parts of a pixel),`);
  console.log("  onto tiles never drawn before; floor: one blit of a cached picture of the whole page.");
  console.log("  By parts of a pixel, a second floor after both: the same picture blitted at the view's own offset, resampled.");
  console.log(`Pan on opening: the same whole-pixel pan over ${frames.early} frames, begun on the frame after the page's first one, before`);
  console.log("  anything settles, its frames run as the program runs them (no floor beside them, no pixel read back): the board's script");
  console.log("  per frame, then the time between its animation frames beside frames that only blit the same picture along the same path;");
  console.log("  longest task: the longest task (long-task entry or timed frame) from its first frame to its last;");
  console.log("  longest drawn frame: the longest of the board's own timed frames alone.");
  console.log(`Zoom: 1 → 2 → 0.5 → 1 about the view's centre over ${frames.zoom} frames; floor: filling the visible strokes' cached outlines.`);
  console.log("Overview: share of frames showing any part of the low-resolution overview; any stand-in: the overview or tiles of another scale, stretched.");
  console.log("View change: the engine's own script for each pan step (camera, selection box, state), outside the drawn frame.");
  console.log("Ratios: median and mean over the floor's. Tiles drawn here: tiles drawn on the page's thread in the timed frames, not by the tile workers.");
  console.log("Zoom alone: the same zoom with no floor in its frames, as often as the board redraws; floor: frames that only fill the canvas.");
  console.log("Stall: the longest gap of a 5 ms timer during the motion; frames: median / p95 time between its animation frames, floors included.");
}

/** The pan on opening: its script per frame, and its frames' intervals beside those of the blit alone. */
function openingRow(name, p) {
  return (
    `  ${name.padEnd(14)} ${f(p.engine.median)} ${f(p.engine.mean)} ${f(p.engine.p95)} | frames ${f(p.interval.median)} ${f(p.interval.mean)} ${f(p.interval.p95)} | ` +
      `blit alone ${f(p.blit.median)} ${f(p.blit.mean)} ${f(p.blit.p95)} | ${ratio(p.interval.median, p.blit.median)} ${ratio(p.interval.mean, p.blit.mean)} | ` +
      `overview ${pct(p.overview)}, any stand-in ${pct(p.standIn)}, tiles drawn here ${String(p.drawnHere).padStart(3)} | stall ${p.stall.toFixed(0).padStart(4)} ms`
  );
}

function row(name, p) {
  return (
    `  ${name.padEnd(14)} ${f(p.engine.median)} ${f(p.engine.mean)} ${f(p.engine.p95)} | floor ${f(p.floor.median)} ${f(p.floor.mean)} ${f(p.floor.p95)} | ` +
    `${ratio(p.engine.median, p.floor.median)} ${ratio(p.engine.mean, p.floor.mean)} | overview ${pct(p.overview)}, any stand-in ${pct(p.standIn)}, ` +
    `tiles drawn here ${String(p.drawnHere).padStart(3)} | stall ${p.stall.toFixed(0).padStart(4)} ms, frames ${p.interval.median.toFixed(1)} / ${p.interval.p95.toFixed(1)} ms`
  );
}

/** One page's first showing alone, as `bench.opening` returns it. */
export function printOpening(r) {
  console.log(
    `${r.count} strokes: loaded in ${r.load.toFixed(0)} ms, first frame ${r.firstFrame.toFixed(0)} ms, ` +
      `first page complete after ${r.shown.toFixed(0)} ms (longest stall ${r.openStall.toFixed(0)} ms)`,
  );
  if (r.frames) {
    console.log(
      `  ${r.frames.count} frames, ${r.frames.ms.toFixed(0)} ms of them in all, longest ${r.frames.longest.toFixed(0)} ms; ` +
        `the longest stall held ${r.stallFrames.count} of them, ${r.stallFrames.ms.toFixed(0)} ms (the rest: painting and tasks between frames)`,
    );
  }
}

/** One page size's motions, as `bench.motion` returns them. */
export function printMotion(r) {
  console.log(
    `${r.count} strokes: first frame ${r.firstFrame.toFixed(0)} ms, first page complete after ${r.shown.toFixed(0)} ms (longest stall ${r.openStall.toFixed(0)} ms); ` +
      `rAF interval median ${r.interval.median.toFixed(1)} ms, p95 ${r.interval.p95.toFixed(1)} ms`,
  );
  console.log(
    `${openingRow("pan on opening", r.early)}; longest task ${r.early.longest.toFixed(0)} ms (longest drawn frame ${r.early.longestFrame.toFixed(0)} ms) over ${r.early.seconds.toFixed(1)} s`,
  );
  console.log(row("pan", r.pan));
  const vc = r.pan.viewChange;
  console.log(`  ${"".padEnd(14)} view change (the engine's script before drawing) ${f(vc.median)} ${f(vc.mean)} ${f(vc.p95)}`);
  console.log(row("pan (fraction)", r.fractionalPan));
  const rs = r.fractionalPan.resampled;
  console.log(
    `  ${"".padEnd(14)} ${"".padEnd(23)} | resampled floor ${f(rs.median)} ${f(rs.mean)} ${f(rs.p95)} | ` +
      `${ratio(r.fractionalPan.engine.median, rs.median)} ${ratio(r.fractionalPan.engine.mean, rs.mean)}`,
  );
  console.log(`${row("zoom", r.zoom)}; exact after ${r.zoom.settle} frames`);
  const za = r.zoomAlone;
  const perSecond = (ms) => `${(1000 / ms).toFixed(0)} a second`;
  console.log(
    `  ${"zoom alone".padEnd(14)} ${f(za.engine.median)} ${f(za.engine.mean)} ${f(za.engine.p95)} | frames ${za.interval.median.toFixed(1)} / ${za.interval.p95.toFixed(1)} ms ` +
      `(${perSecond(za.interval.median)}) | floor: fill alone ${za.fill.median.toFixed(1)} / ${za.fill.p95.toFixed(1)} ms (${perSecond(za.fill.median)}) | ` +
      `${ratio(za.interval.median, za.fill.median)} | stall ${za.stall.toFixed(0).padStart(4)} ms`,
  );
}

/** A board opened once and its renderer's memory, as the driver's `openedOnce` returns it. */
export function printOpenedOnce(r) {
  const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MB`;
  console.log(
    `${r.count} strokes opened once: first page complete after ${r.shown.toFixed(0)} ms (stall ${r.openStall.toFixed(0)} ms); ` +
      `pan frames ${r.pan.interval.median.toFixed(1)} / ${r.pan.interval.p95.toFixed(1)} ms, any stand-in ${pct(r.pan.standIn)}; ` +
      `zoom frames ${r.zoom.median.toFixed(1)} / ${r.zoom.p95.toFixed(1)} ms; renderer PSS ${mb(r.held.pss)} held still ` +
      `(anonymous ${mb(r.held.anonymous)}), ${mb(r.collected.pss)} after a full collection (${r.heaps.map((h) => `${h.who} heap ${mb(h.usedSize)}`).join(", ")})`,
  );
  const parts = (list) => (list ? list.map(([n, v]) => `${n} ${mb(v)}`).join(", ") : "not dumped");
  console.log(`  by allocator held still: ${parts(r.heldParts)}; after the collection: ${parts(r.allocators)}`);
}

/** One pan on opening alone, as `bench.openingPan` returns it. */
export function printOpeningPan(r) {
  console.log(
    `${r.count} strokes, ${openingRow("pan on opening:", r).trim()}; longest task ${r.longest.toFixed(0)} ms (drawn frame ${r.longestFrame.toFixed(0)} ms) over ${r.seconds.toFixed(1)} s`,
  );
}

export function printSending(r) {
  if (!r) {
    console.log("sending: no tile workers here");
    return;
  }
  const least = (key) => Math.min(...r.runs.map((x) => x[key]));
  const middle = (key) => [...r.runs.map((x) => x[key])].sort((a, b) => a - b)[Math.floor(r.runs.length / 2)];
  console.log(
    `${r.count} strokes, sending the ink to the tile workers, page's thread (least / median of ${r.runs.length} pages): ` +
      `in all ${f(least("total"))} / ${f(middle("total"))} ms, longest task ${f(least("longest"))} / ${f(middle("longest"))} ms, in ${middle("tasks")} tasks; ` +
      `each run in all: ${r.runs.map((x) => x.total.toFixed(0)).join(", ")} ms`,
  );
}

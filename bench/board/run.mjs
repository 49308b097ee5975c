// Builds the benchmark page, serves it on 127.0.0.1, drives it with Debian's
// Chromium and prints the frame times of diagonal pans onto new tiles and of
// a continuous zoom beside their floors, the share of frames showing the
// low-resolution overview, pointer-to-ink latency, and the memory of the
// page's renderer process and the script heaps of the page and its workers.
// Usage: node bench/board/run.mjs   (from the repository root; needs web/node_modules)
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));
const { chromium } = require("playwright-core");
const { startStaticServer } = await import(join(web, "e2e", "server.mjs"));
const { pageRendererMemory, peakSampler } = await import(join(here, "..", "lib", "processMemory.mjs"));

const out = await mkdtemp(join(tmpdir(), "vellora-bench-"));
await build({ root: here, logLevel: "warn", configFile: false, build: { outDir: out, emptyOutDir: true } });
// A page isolated from other origins gets a clock of 5 µs steps rather than
// 100 µs ones, which against a blit of about a millisecond is a tenth of it.
const server = await startStaticServer(out, { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" });
const profile = await mkdtemp(join(tmpdir(), "vellora-bench-profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    // The page's and its workers' script heaps are measured at once rather than at the next idle collection.
    "--enable-blink-features=ForceEagerMeasureMemory",
  ],
});
/**
 * The script heaps of the page and of each of its workers as they stand, no
 * collection forced: each worker is reached through the page's own DevTools
 * session, by messages to its target.
 */
async function scriptHeaps(cdp) {
  const out = [{ who: "page", ...(await cdp.send("Runtime.getHeapUsage")) }];
  const { targetInfos } = await cdp.send("Target.getTargets");
  for (const target of targetInfos.filter((t) => t.type === "worker")) {
    const { sessionId } = await cdp.send("Target.attachToTarget", { targetId: target.targetId, flatten: false });
    const reply = new Promise((resolve) => {
      const listen = (event) => {
        const message = JSON.parse(event.message);
        if (event.sessionId !== sessionId || message.id !== 1) return;
        cdp.off("Target.receivedMessageFromTarget", listen);
        resolve(message.result ?? { usedSize: NaN, totalSize: NaN });
      };
      cdp.on("Target.receivedMessageFromTarget", listen);
    });
    await cdp.send("Target.sendMessageToTarget", { sessionId, message: JSON.stringify({ id: 1, method: "Runtime.getHeapUsage" }) });
    out.push({ who: `worker ${out.length}`, ...(await reply) });
    await cdp.send("Target.detachFromTarget", { sessionId });
  }
  return out;
}

try {
  const page = await context.newPage();
  const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MB`;
  const rendererMemory = () => pageRendererMemory(profile);
  let atPan = null;
  const cdp = await context.newCDPSession(page);
  let heapsAtPan = null;
  await page.exposeFunction("memoryMark", async () => {
    atPan = await rendererMemory();
    heapsAtPan = await scriptHeaps(cdp);
  });
  await page.goto(server.url);
  await page.waitForFunction(() => document.title === "ready");
  const f = (n) => n.toFixed(2).padStart(7);
  const pct = (share) => `${(share * 100).toFixed(0)} %`.padStart(5);
  const ratio = (a, b) => `${(a / b).toFixed(2)}×`.padStart(6);
  const frames = {
    pan: Number(process.env.VELLORA_BENCH_PAN_FRAMES ?? 120),
    zoom: Number(process.env.VELLORA_BENCH_ZOOM_FRAMES ?? 180),
    early: Number(process.env.VELLORA_BENCH_EARLY_FRAMES ?? 240),
  };
  const step = await page.evaluate(() => window.bench.clockStep());
  console.log("Main-thread time per frame in ms (median / mean / p95), each frame followed in the same animation frame by its floor.");
  console.log(`Clock step: ${(step * 1000).toFixed(0)} µs.`);
  console.log(`Pans: ${frames.pan} frames from the page's top-left corner to its bottom-right one (zoom 2 by whole pixels, zoom 1.5 by parts of a pixel),`);
  console.log("  onto tiles never drawn before; floor: one blit of a cached picture of the whole page.");
  console.log("  By parts of a pixel, a second floor after both: the same picture blitted at the view's own offset, resampled.");
  console.log(`Pan on opening: the same whole-pixel pan over ${frames.early} frames, begun on the frame after the page's first one, before`);
  console.log("  anything settles; longest task: the longest task (long-task entry or timed frame) from its first frame to its last.");
  console.log(`Zoom: 1 → 2 → 0.5 → 1 about the view's centre over ${frames.zoom} frames; floor: filling the visible strokes' cached outlines.`);
  console.log("Overview: share of frames showing any part of the low-resolution overview; any stand-in: the overview or tiles of another scale, stretched.");
  console.log("View change: the engine's own script for each pan step (camera, selection box, state), outside the drawn frame.");
console.log("Ratios: median and mean over the floor's. Tiles drawn here: tiles drawn on the page's thread in the timed frames, not by the tile workers.");
  const row = (name, p) =>
    `  ${name.padEnd(14)} ${f(p.engine.median)} ${f(p.engine.mean)} ${f(p.engine.p95)} | floor ${f(p.floor.median)} ${f(p.floor.mean)} ${f(p.floor.p95)} | ` +
    `${ratio(p.engine.median, p.floor.median)} ${ratio(p.engine.mean, p.floor.mean)} | overview ${pct(p.overview)}, any stand-in ${pct(p.standIn)}, ` +
    `tiles drawn here ${String(p.drawnHere).padStart(3)}`;
  const counts = process.env.VELLORA_BENCH_STROKES ? process.env.VELLORA_BENCH_STROKES.split(",").map(Number) : [1_000, 10_000, 50_000];
  for (const count of counts) {
    atPan = null;
    const sampler = peakSampler(async () => (await rendererMemory()).pss);
    const r = await page.evaluate(([n, fr]) => window.bench.motion(n, fr), [count, frames]);
    const peak = await sampler.stop();
    const heaps = await page.evaluate(() => window.bench.heaps());
    const collected = await rendererMemory();
    console.log(`${count} strokes: first frame ${r.firstFrame.toFixed(0)} ms; rAF interval median ${r.interval.median.toFixed(1)} ms, p95 ${r.interval.p95.toFixed(1)} ms`);
    console.log(`${row("pan on opening", r.early)}; longest task ${r.early.longest.toFixed(0)} ms over ${r.early.seconds.toFixed(1)} s`);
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
    const heapText = heaps ? `script heaps: page ${mb(heaps.page)}, workers ${heaps.workers.map(mb).join(", ") || "none"}` : "script heaps not measured";
    console.log(
      `  memory: renderer PSS ${atPan ? mb(atPan.pss) : "?"} between the pans (anonymous ${atPan ? mb(atPan.anonymous) : "?"}; ` +
        `script heaps used of held: ${heapsAtPan ? heapsAtPan.map((h) => `${h.who} ${mb(h.usedSize)} of ${mb(h.totalSize)}`).join(", ") : "?"}), ` +
        `peak ${mb(peak)} over the run; ${heapText} after it, and PSS ${mb(collected.pss)} after their collection`,
    );
  }
  // Live ink: pointer moves on a page of 10,000 strokes.
  await page.evaluate(() => window.bench.liveInk(10_000));
  await page.mouse.move(300, 300);
  await page.mouse.down();
  for (let i = 1; i <= 120; i++) await page.mouse.move(300 + i * 3, 300 + 40 * Math.sin(i / 10));
  await page.mouse.up();
  const lat = await page.evaluate(() => window.latency());
  console.log(
    `live stroke: event to wet frame median ${lat.ms.median.toFixed(1)} ms, p95 ${lat.ms.p95.toFixed(1)} ms; ` +
      `${lat.sameFrame}/${lat.total} drawn in the first frame after their event`,
  );
} finally {
  await context.close();
  await server.close();
  await rm(out, { recursive: true, force: true });
  await rm(profile, { recursive: true, force: true });
}

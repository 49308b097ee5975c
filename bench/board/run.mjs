// Builds the benchmark page, serves it on 127.0.0.1, drives it with Debian's
// Chromium and prints the frame times of diagonal pans onto new tiles and of
// a continuous zoom beside their floors, the share of frames showing the
// low-resolution overview, pointer-to-ink latency, and the memory of the
// page's renderer process and the script heaps of the page and its workers.
// Usage: node bench/board/run.mjs   (from the repository root; needs web/node_modules)
import { mkdtemp, rm, writeFile } from "node:fs/promises";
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
const { printHeader, printMotion, printOpenedOnce, printOpening, printOpeningPan, printSending } = await import(join(here, "report.mjs"));
const { printAllocations, printBusiest, printLongTasks } = await import(join(here, "profileTasks.mjs"));
const { pageRendererMemory, peakSampler } = await import(join(here, "..", "lib", "processMemory.mjs"));

const out = await mkdtemp(join(tmpdir(), "vellora-bench-"));
await build({ root: here, logLevel: "warn", configFile: false, build: { outDir: out, emptyOutDir: true, minify: !process.env.VELLORA_BENCH_PROFILE && !process.env.VELLORA_BENCH_ALLOCATIONS } });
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
    // VELLORA_BENCH_JS_FLAGS: flags for the script engine, e.g. "--trace-gc-nvp" with DEBUG=pw:browser to see each collection's phases.
    ...(process.env.VELLORA_BENCH_JS_FLAGS ? [`--js-flags=${process.env.VELLORA_BENCH_JS_FLAGS}`] : []),
  ],
});
/**
 * Sends `method` to each of the page's workers and gives their replies: each
 * worker is reached through the page's own DevTools session, by messages to
 * its target.
 */
async function onEachWorker(cdp, method) {
  const out = [];
  const { targetInfos } = await cdp.send("Target.getTargets");
  for (const target of targetInfos.filter((t) => t.type === "worker")) {
    const { sessionId } = await cdp.send("Target.attachToTarget", { targetId: target.targetId, flatten: false });
    const reply = new Promise((resolve) => {
      const listen = (event) => {
        const message = JSON.parse(event.message);
        if (event.sessionId !== sessionId || message.id !== 1) return;
        cdp.off("Target.receivedMessageFromTarget", listen);
        resolve(message.result ?? null);
      };
      cdp.on("Target.receivedMessageFromTarget", listen);
    });
    await cdp.send("Target.sendMessageToTarget", { sessionId, message: JSON.stringify({ id: 1, method }) });
    out.push(await reply);
    await cdp.send("Target.detachFromTarget", { sessionId });
  }
  return out;
}

/** The script heaps of the page and of each of its workers as they stand, no collection forced. */
async function scriptHeaps(cdp) {
  const workers = await onEachWorker(cdp, "Runtime.getHeapUsage");
  return [
    { who: "page", ...(await cdp.send("Runtime.getHeapUsage")) },
    ...workers.map((w, k) => ({ who: `worker ${k + 1}`, ...(w ?? { usedSize: NaN, totalSize: NaN }) })),
  ];
}

/**
 * The renderer's PSS once the page and every worker have run a full
 * collection: whether a worker happened to collect before a reading swings
 * the figure by tens of megabytes, so this one compares between runs. Split
 * into the script heaps then and the rest (malloc's memory: outlines, canvas
 * pixels, pictures).
 */
async function collectedMemory(cdp) {
  await onEachWorker(cdp, "HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  const heaps = await scriptHeaps(cdp);
  const renderer = await rendererMemory();
  return { renderer, heaps, allocators: await allocatorDump(cdp, renderer.pid) };
}

/**
 * The renderer's memory by allocator as Chromium accounts it (its own memory
 * dump, no collection forced): the largest parts, in bytes.
 */
async function allocatorDump(cdp, pid) {
  const events = [];
  const collect = (e) => events.push(...e.value);
  cdp.on("Tracing.dataCollected", collect);
  const ended = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
  await cdp.send("Tracing.start", { traceConfig: { includedCategories: ["disabled-by-default-memory-infra"], memoryDumpConfig: { triggers: [] } } });
  await cdp.send("Tracing.requestMemoryDump", { levelOfDetail: "detailed" });
  await cdp.send("Tracing.end");
  await ended;
  cdp.off("Tracing.dataCollected", collect);
  const dump = events.find((e) => e.ph === "v" && e.pid === pid && e.args?.dumps?.allocators)?.args.dumps.allocators;
  if (!dump) return null;
  const size = (name) => parseInt(dump[name]?.attrs?.size?.value ?? "0", 16);
  if (process.env.VELLORA_BENCH_MEMORY_STAGES === "all") {
    for (const name of Object.keys(dump).sort()) if (size(name) >= 2 ** 20) console.log(`    ${name} ${(size(name) / 2 ** 20).toFixed(1)} MB`);
  }
  // Canvas pixels are held in malloc's memory too; the script heaps in v8's.
  const parts = ["malloc", "canvas", "v8/main", "v8/workers", "blink_gc/main", "blink_gc/workers", "partition_alloc", "shared_memory"];
  return parts.map((n) => [n, size(n)]).filter(([, v]) => v > 0);
}

const rendererMemory = () => pageRendererMemory(profile);

/**
 * A board of `count` strokes opened once in a page of its own (the bench's
 * earlier pages closed, so their garbage is gone with their renderer), and
 * the renderer's memory then: as it stands, and after a full collection.
 */
async function openedOnce(count, frames) {
  for (const open of context.pages()) await open.close();
  const page = await context.newPage();
  await page.goto(process.env.VELLORA_BENCH_WORKERS === "0" ? `${server.url}?workers=0` : server.url);
  await page.waitForFunction(() => document.title === "ready");
  const cdp = await context.newCDPSession(page);
  // VELLORA_BENCH_ALLOCATIONS=held|all: the page's script allocations over the board's opening, pan and zoom by where they were made.
  const allocations = process.env.VELLORA_BENCH_ALLOCATIONS;
  if (allocations) {
    await cdp.send("HeapProfiler.enable");
    await cdp.send("HeapProfiler.startSampling", { samplingInterval: 16384, includeObjectsCollectedByMinorGC: allocations === "all", includeObjectsCollectedByMajorGC: allocations === "all" });
  }
  const r = await page.evaluate(([n, fr]) => window.bench.openedOnce(n, fr), [count, frames]);
  if (allocations) printAllocations((await cdp.send("HeapProfiler.stopSampling")).profile, `${count} strokes opened once, page's allocations ${allocations === "all" ? "" : "still held"}`, 25);
  const held = await rendererMemory();
  const heldParts = await allocatorDump(cdp, held.pid);
  const { renderer, heaps, allocators } = await collectedMemory(cdp);
  return { ...r, held, heldParts, collected: renderer, heaps, allocators };
}

try {
  let page = await context.newPage();
  const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MB`;
  let atPan = null;
  const cdp = await context.newCDPSession(page);
  let heapsAtPan = null;
  let allocatorsAtPan = null;
  // VELLORA_BENCH_PROFILE=DIR: a CPU profile of each pan on opening, and its stretches of script over 30 ms.
  const profileDir = process.env.VELLORA_BENCH_PROFILE;
  // VELLORA_BENCH_ALLOCATIONS=held|all: the page's script allocations over each pan on opening by where they were made, those still held after it or all.
  const allocations = process.env.VELLORA_BENCH_ALLOCATIONS;
  let profiles = 0;
  const traceEvents = [];
  cdp.on("Tracing.dataCollected", (e) => traceEvents.push(...e.value));
  let collectedAtPan = null;
  await page.exposeFunction("memoryMark", async (label) => {
    if (allocations && label === "opened") {
      await cdp.send("HeapProfiler.enable");
      await cdp.send("HeapProfiler.startSampling", { samplingInterval: 16384, includeObjectsCollectedByMinorGC: allocations === "all", includeObjectsCollectedByMajorGC: allocations === "all" });
    } else if (allocations && label === "early pan") {
      const { profile: heap } = await cdp.send("HeapProfiler.stopSampling");
      printAllocations(heap, allocations === "all" ? "allocated during the pan on opening" : "allocated during the pan on opening and still held after it");
    }
    if (profileDir && label === "opened") {
      traceEvents.length = 0;
      await cdp.send("Tracing.start", { traceConfig: { includedCategories: ["toplevel", "devtools.timeline", "v8", "disabled-by-default-v8.gc", "blink.user_timing"] }, transferMode: "ReportEvents" });
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    } else if (profileDir && label === "early pan") {
      const { profile: cpu } = await cdp.send("Profiler.stop");
      const ended = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
      await cdp.send("Tracing.end");
      await ended;
      const file = join(profileDir, `opening-pan-${++profiles}.cpuprofile`);
      await writeFile(file, JSON.stringify(cpu));
      printLongTasks(cpu, traceEvents, 30, file);
    }
    if (label !== "pan") {
      if (process.env.VELLORA_BENCH_MEMORY_STAGES) console.log(`  ${label}: ${((await allocatorDump(cdp, (await rendererMemory()).pid)) ?? []).map(([n, v]) => `${n} ${mb(v)}`).join(", ")}`);
      return;
    }
    atPan = await rendererMemory();
    heapsAtPan = await scriptHeaps(cdp);
    allocatorsAtPan = await allocatorDump(cdp, atPan.pid);
    collectedAtPan = await collectedMemory(cdp);
  });
  await page.goto(process.env.VELLORA_BENCH_WORKERS === "0" ? `${server.url}?workers=0` : server.url);
  await page.waitForFunction(() => document.title === "ready");
  const frames = {
    pan: Number(process.env.VELLORA_BENCH_PAN_FRAMES ?? 120),
    zoom: Number(process.env.VELLORA_BENCH_ZOOM_FRAMES ?? 180),
    early: Number(process.env.VELLORA_BENCH_EARLY_FRAMES ?? 240),
  };
  const counts = process.env.VELLORA_BENCH_STROKES ? process.env.VELLORA_BENCH_STROKES.split(",").map(Number) : [1_000, 10_000, 50_000];
  // VELLORA_BENCH_OPENING=1: each page's first showing alone, nothing else measured.
  if (process.env.VELLORA_BENCH_SENDING) {
    // VELLORA_BENCH_SENDING=RUNS: the page's thread's time sending a page's ink to the tile workers, RUNS fresh pages per size;
    // with VELLORA_BENCH_PROFILE, the functions busiest over them.
    for (const count of counts) {
      if (profileDir) {
        await cdp.send("Profiler.enable");
        await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
        await cdp.send("Profiler.start");
      }
      printSending(await page.evaluate(([n, runs]) => window.bench.sending(n, runs), [count, Number(process.env.VELLORA_BENCH_SENDING)]));
      if (profileDir) printBusiest((await cdp.send("Profiler.stop")).profile, "sending");
    }
  } else if (process.env.VELLORA_BENCH_OPENING_PAN) {
    // VELLORA_BENCH_OPENING_PAN=RUNS: the pan on opening alone, RUNS times per page size.
    for (const count of counts) {
      for (let run = 0; run < Number(process.env.VELLORA_BENCH_OPENING_PAN); run++) {
        printOpeningPan(await page.evaluate(([n, fr]) => window.bench.openingPan(n, fr), [count, frames.early]));
      }
    }
  } else if (process.env.VELLORA_BENCH_ONCE) {
    // VELLORA_BENCH_ONCE=1: only each board opened once and its memory.
    for (const count of counts) printOpenedOnce(await openedOnce(count, frames));
  } else if (process.env.VELLORA_BENCH_OPENING) {
    for (const count of counts) printOpening(await page.evaluate((n) => window.bench.opening(n), count));
  } else {
    printHeader(frames, await page.evaluate(() => window.bench.clockStep()));
    // The same page before any board is loaded: what the renderer holds for the page and its code alone.
    const empty = await rendererMemory();
    const emptyParts = await allocatorDump(cdp, empty.pid);
    console.log(`Renderer before any board: PSS ${mb(empty.pss)} (anonymous ${mb(empty.anonymous)}${emptyParts ? `; ${emptyParts.map(([n, v]) => `${n} ${mb(v)}`).join(", ")}` : ""})`);
    for (const count of counts) {
      atPan = null;
      collectedAtPan = null;
      const sampler = peakSampler(async () => (await rendererMemory()).pss);
      const r = await page.evaluate(([n, fr]) => window.bench.motion(n, fr), [count, frames]);
      const peak = await sampler.stop();
      const heaps = await page.evaluate(() => window.bench.heaps());
      const collected = await rendererMemory();
      printMotion(r);
      if (collectedAtPan) {
        const { renderer, heaps: used, allocators } = collectedAtPan;
        const inHeaps = used.reduce((sum, h) => sum + h.usedSize, 0);
        console.log(
          `  memory collected between the pans: renderer PSS ${mb(renderer.pss)} (anonymous ${mb(renderer.anonymous)}) = ` +
            `${used.map((h) => `${h.who} heap ${mb(h.usedSize)}`).join(" + ")} + rest ${mb(renderer.pss - inHeaps)}` +
            `${allocators ? ` (by allocator: ${allocators.map(([n, v]) => `${n} ${mb(v)}`).join(", ")})` : ""}`,
        );
      }
      if (allocatorsAtPan) console.log(`  renderer by allocator between the pans: ${allocatorsAtPan.map(([n, v]) => `${n} ${mb(v)}`).join(", ")}`);
      const heapText = heaps ? `script heaps: page ${mb(heaps.page)}, workers ${heaps.workers.map(mb).join(", ") || "none"}` : "script heaps not measured";
      console.log(
        `  memory: renderer PSS ${atPan ? mb(atPan.pss) : "?"} between the pans (anonymous ${atPan ? mb(atPan.anonymous) : "?"}; ` +
          `script heaps used of held: ${heapsAtPan ? heapsAtPan.map((h) => `${h.who} ${mb(h.usedSize)} of ${mb(h.totalSize)}`).join(", ") : "?"}), ` +
          `peak ${mb(peak)} over the run; ${heapText} after it, and PSS ${mb(collected.pss)} after their collection`,
      );
    }
    for (const count of counts) printOpenedOnce(await openedOnce(count, frames));
    // Live ink: pointer moves on a page of 10,000 strokes.
    page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => document.title === "ready");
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
  }
} finally {
  await context.close();
  await server.close();
  await rm(out, { recursive: true, force: true });
  await rm(profile, { recursive: true, force: true });
}

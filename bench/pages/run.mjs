// Times, in Debian's Chromium, the import of a 60-page PDF and the export of a
// 60-page notebook to PDF, with the main thread's long tasks (over 50 ms, from
// PerformanceObserver "longtask": how many and the longest) beside each time.
//  - The floor: pdf.js alone drawing the same pages at the same scale, each
//    kept as a PNG (and, as a second row, drawing only).
//  - In a page without the core: the same import code with an in-memory store.
//  - Through the real core (`vellora-cli serve`, the built front end of dist):
//    the import as the teacher runs it, each picture stored with asset_put,
//    and, as a diagnostic row, the same import with every store answered in
//    the page at once (no request made), which tells the stores' share apart;
//    each into a lesson folder of its own, so every picture is written. And
//    the core's own share: the same 60 pictures stored with asset_put alone.
//  - The export, in the page without the core and through the core (written
//    with file_write_picked).
// The import rows run in rounds, each round taking the floor and every import
// in turn, so a change in the machine's load touches them alike; each round's
// ratios to its own floor are printed, then the medians. The export rows run
// three times after the rounds.
// Each export row runs once with its tab in front and once with another tab
// in front (the browser then stretches the tab's timers and gives it no
// frames), with the main thread's longest stall as a 5 ms timer's longest gap
// beside the long tasks (in the tab not in front only the long tasks tell).
// Both export rows write the same notebook, so their files are alike.
// Usage: node bench/pages/run.mjs [--dist DIR]... [--rounds N] [--import-only | --export-only]
//          [--export-runs N] [--trace DIR]
//   (from the repository root; needs web/node_modules, and build/vellora-cli
//   for the core rows)
//   --dist DIR     the built front end the core serves (dist by default);
//                  given more than once, each is served by a core of its
//                  own and the export rows through the core take them in
//                  turn, run by run (the import rows use the first)
//   --rounds N     import rounds (5 by default)
//   --import-only  leaves out the export rows, which take most of a run
//   --export-only  leaves out the import rows
//   --export-runs N  runs of each export row (3 by default)
//   --trace DIR    also writes a Chromium trace of one floor, one import in
//                  the page without the core and one through the core to
//                  DIR, and prints each thread's busy time in each; and of
//                  one export in front on each road, with a CPU profile,
//                  printing each task over 50 ms with its busiest functions
import { mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));
const { PDFDocument, StandardFonts } = require("pdf-lib");
const { startStaticServer } = await import(join(web, "e2e", "server.mjs"));
const { CHROMIUM_ARGS, CHROMIUM_PATH } = await import(join(web, "e2e", "browser.mjs"));
const { launchPipeBrowser } = await import(join(here, "..", "lib", "cdpPipe.mjs"));
const { printLongTasks } = await import(join(here, "..", "board", "profileTasks.mjs"));
const option = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const dists = process.argv.flatMap((arg, at) => (arg === "--dist" && at + 1 < process.argv.length ? [process.argv[at + 1]] : []));
if (dists.length === 0) dists.push(join(root, "dist"));
const dist = dists[0];
const rounds = Number(option("--rounds") ?? 5);
const importOnly = process.argv.includes("--import-only");
const exportOnly = process.argv.includes("--export-only");
const exportRuns = Number(option("--export-runs") ?? 3);
const traceDir = option("--trace");
const { startServe: serveDist } = await import(join(here, "..", "lib", "serve.mjs"));
const cli = process.env.VELLORA_CLI ?? join(root, "build", "vellora-cli");

/** 60 A4 pages, each with a heading, lines of text and a few shapes. */
async function samplePdf(pages) {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) {
    const page = pdf.addPage([595.28, 841.89]);
    page.drawText(`Chapter ${i + 1}`, { x: 60, y: 780, size: 24, font });
    for (let k = 0; k < 40; k++) page.drawText(`Line ${k + 1}: the quick brown fox jumps over the lazy dog.`, { x: 60, y: 740 - k * 16, size: 11, font });
    for (let k = 0; k < 5; k++) page.drawRectangle({ x: 60 + k * 95, y: 60, width: 80, height: 60, borderWidth: 2 });
  }
  return Buffer.from(await pdf.save());
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fixed = (xs, digits) => xs.map((x) => x.toFixed(digits)).join(", ");
/** One row: the median time, beside the floor (and the drawing alone, when given) the median of the rounds' own ratios. */
const line = (label, runs, floors, drawings) => {
  const ms = median(runs.map((r) => r.ms));
  const ratios = floors ? runs.map((r, i) => r.ms / floors[i].ms) : [];
  const toDrawing = drawings ? runs.map((r, i) => r.ms / drawings[i].ms) : [];
  const ratio =
    (floors ? ` = ${median(ratios).toFixed(2)}x the floor (rounds ${fixed(ratios, 2)})` : "") +
    (drawings ? `, ${median(toDrawing).toFixed(2)}x the drawing alone (rounds ${fixed(toDrawing, 2)})` : "");
  const tasks = runs.map((r) => `${r.longTasks} (max ${r.longMax.toFixed(0)} ms)`).join(", ");
  console.log(`${label}: median ${ms.toFixed(0)} ms${ratio}; runs ${fixed(runs.map((r) => r.ms), 0)} ms; long tasks ${tasks}`);
  return ms;
};

// What the page runs through the real core: its own services, as the ribbon calls them.
function installLongTasks() {
  window.__VELLORA_TEST_PROBE__ = true;
  window.__long = [];
  new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__long.push(e.duration))).observe({ type: "longtask", buffered: true });
  // The diagnostic row: pictures big enough to go by the upload worker (all
  // of the bench's) are answered at once in the page while __storeInPage is
  // set, with the reply asset_put would give and no request made.
  window.__storeInPage = false;
  const RealWorker = window.Worker;
  window.Worker = class extends RealWorker {
    postMessage(message, transfer) {
      if (!window.__storeInPage || !String(message?.url).endsWith("/asset_put")) return super.postMessage(message, transfer);
      const ref = { assetHash: "0".repeat(64), ext: "png", mime: "image/png", bytes: message.body.byteLength };
      const payload = new TextEncoder().encode(JSON.stringify(ref)).buffer;
      const data = { id: message.id, status: 200, headers: [["content-type", "application/json"]], payload };
      setTimeout(() => this.onmessage?.(new MessageEvent("message", { data })), 0);
    }
  };
}

/** An import through the core into a lesson folder of its own, so that every picture is written, as a first import's are. */
async function coreImport(page, storeInPage, lessonId) {
  return page.evaluate(async ({ storeInPage, lessonId }) => {
    const { services } = window.__VELLORA_PREVIEW__;
    window.__storeInPage = storeInPage;
    await new Promise((ok) => setTimeout(ok, 50));
    window.__long.length = 0;
    const t0 = performance.now();
    const patch = await services.io.importPdf(lessonId);
    const ms = performance.now() - t0;
    await new Promise((ok) => setTimeout(ok, 50));
    window.__storeInPage = false;
    const pages = patch.apply(services.engine.doc).pages.length;
    return { ms, pages, longTasks: window.__long.length, longMax: Math.max(0, ...window.__long) };
  }, { storeInPage, lessonId });
}

/** The core's own share: the same pictures stored with asset_put from here, three at a time as the page does, into a fresh lesson folder. */
async function putsAlone(ipc, pictures, lessonId) {
  const queue = [...pictures];
  const t0 = performance.now();
  const one = async () => {
    for (let png = queue.shift(); png; png = queue.shift()) {
      const res = await fetch(`${ipc.url}asset_put`, {
        method: "POST",
        headers: { "x-vellora-key": ipc.key, "x-lesson-id": lessonId, "x-ext": "png", "content-type": "application/octet-stream" },
        body: png,
      });
      if (!res.ok) throw new Error(`asset_put: ${res.status} ${await res.text()}`);
      await res.arrayBuffer();
    }
  };
  await Promise.all([one(), one(), one()]);
  return { ms: performance.now() - t0, longTasks: 0, longMax: 0 };
}

/**
 * Hands the tab the bench page's notebook, once: its text is tens of
 * megabytes, and the garbage of reading it is collected before each export
 * (`settled`), so that no export pays for the bench's own work.
 */
async function holdPages(tab, pages) {
  await tab.evaluate((pages) => void (window.__benchPages = pages), pages);
}

/** The tab with its garbage collected: what an export meets in a page that has been open a while. */
async function settled(tab) {
  await tab.send("HeapProfiler.collectGarbage");
  return tab;
}

/** The export through the core of the pages the tab holds (holdPages), written with file_write_picked. */
async function coreExport(page) {
  return page.evaluate(
    async () => {
      const { services } = window.__VELLORA_PREVIEW__;
      const base = services.engine.doc;
      const doc = { ...base, title: "Bài đo tốc độ", mode: "paged", pages: window.__benchPages, activePageIndex: 0 };
      await new Promise((ok) => setTimeout(ok, 50));
      window.__long.length = 0;
      let last = 0;
      let stall = 0;
      const beat = setInterval(() => {
        const now = performance.now();
        if (last) stall = Math.max(stall, now - last);
        last = now;
      }, 5);
      const t0 = performance.now();
      const job = { cancelled: false, progress() {}, commit: () => true };
      const summary = await services.io.exportPdf(doc, new Map(), false, job);
      const ms = performance.now() - t0;
      clearInterval(beat);
      await new Promise((ok) => setTimeout(ok, 50));
      return { ms, pages: summary?.pages, longTasks: window.__long.length, longMax: Math.max(0, ...window.__long), stall, hidden: document.hidden };
    },
  );
}

const TRACE_CATEGORIES = ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "v8", "__metadata"];

/** The trace of `run` (every process and thread), kept as JSON in `file`. */
async function traced(file, run) {
  const { value, events } = await browser.traced(TRACE_CATEGORIES, run);
  await writeFile(file, JSON.stringify({ traceEvents: events }));
  return { result: value, events };
}

/** Each thread's time in top-level tasks over the traced run, the busiest first. */
function threadBusy(events) {
  const names = new Map();
  for (const e of events) {
    if (e.ph !== "M") continue;
    if (e.name === "process_name") names.set(`${e.pid}`, e.args.name);
    if (e.name === "thread_name") names.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const busy = new Map();
  for (const e of events) {
    // Each task is one of these, never nested in another of them.
    if (e.ph !== "X" || !["ThreadControllerImpl::RunTask", "ThreadPool_RunTask"].includes(e.name)) continue;
    const key = `${names.get(`${e.pid}`) ?? e.pid} ${e.pid} / ${names.get(`${e.pid}:${e.tid}`) ?? "thread"} ${e.tid}`;
    busy.set(key, (busy.get(key) ?? 0) + (e.dur ?? 0) / 1000);
  }
  return [...busy].sort((a, b) => b[1] - a[1]);
}

/** The events of the renderer busiest on its main thread: the traced tab's, not another tab's timers. */
function tabEvents(events) {
  const mains = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const busy = new Map();
  for (const e of events) {
    const thread = `${e.pid}:${e.tid}`;
    if (e.ph === "X" && e.name === "ThreadControllerImpl::RunTask" && mains.has(thread)) busy.set(e.pid, (busy.get(e.pid) ?? 0) + e.dur);
  }
  const pid = [...busy].sort((a, b) => b[1] - a[1])[0]?.[0];
  return events.filter((e) => e.pid === pid);
}

function printBusy(label, ms, events) {
  console.log(`${label}: ${ms.toFixed(0)} ms; busy threads (ms in tasks):`);
  for (const [thread, busyMs] of threadBusy(events).slice(0, 14)) console.log(`  ${busyMs.toFixed(0).padStart(7)}  ${thread}`);
}

const out = await mkdtemp(join(tmpdir(), "vellora-bench-"));
await build({ root: here, logLevel: "warn", configFile: false, build: { outDir: join(out, "page"), emptyOutDir: true } });
const server = await startStaticServer(join(out, "page"));
const browser = await launchPipeBrowser({ path: CHROMIUM_PATH, args: CHROMIUM_ARGS });
const withCore = existsSync(cli) && dists.every((d) => existsSync(join(d, "index.html")));
const dir = await mkdtemp(join(tmpdir(), "vellora-bench-core-"));
try {
  const pdf = await samplePdf(60);
  const b64 = pdf.toString("base64");
  const page = await browser.newPage(server.url, installLongTasks);
  await page.waitFor(() => document.title === "ready");

  // The core answers the page's file dialogs in the order they are asked:
  // the PDF for each import, then a file for each export.
  await writeFile(join(dir, "Bench.pdf"), pdf);
  const importRounds = exportOnly ? 0 : rounds;
  const coreImports = 2 * importRounds + (traceDir && !exportOnly ? 1 : 0);
  const tracedExports = traceDir && !importOnly ? 1 : 0;
  const exportPicks = Array.from({ length: 2 * exportRuns + tracedExports }, (_, i) => join(dir, `out${i}.pdf`));
  const picks = [...Array.from({ length: coreImports }, () => join(dir, "Bench.pdf")), ...exportPicks];
  // Each front end has a core and a tab of its own; the first one also imports.
  const cores = [];
  const apps = [];
  for (const [k, frontEnd] of (withCore ? dists : []).entries()) {
    const core = await serveDist(cli, join(dir, `data${k}`), frontEnd, k === 0 ? picks : exportPicks.map((p) => p.replace(/\.pdf$/, `-${k}.pdf`)));
    cores.push(core);
    const tab = await browser.newPage(core.url, installLongTasks);
    await tab.waitFor(() => document.querySelector(".blank-card") !== null);
    await tab.evaluate(() => document.querySelector(".blank-card").click());
    await tab.waitFor(() => window.__VELLORA_PREVIEW__?.services.engine.doc.id.startsWith("les_"));
    apps.push(tab);
  }
  if (!withCore) console.log(`(no ${cli} or index.html in ${dists.join(", ")}: the rows through the core are left out)`);
  const [app = null] = apps;
  const core = cores[0];
  const served = (k) => (dists.length > 1 ? ` (${dists[k]})` : "");
  const floorRun = async () => (await page.bringToFront(), page.evaluate((d) => window.bench.pdfjsFloor(d, true), b64));
  let lessons = 0;
  const coreRun = async (storeInPage) => (await app.bringToFront(), coreImport(app, storeInPage, `les_bench${++lessons}`));
  const ipc = app ? await app.evaluate(() => window.__VELLORA_IPC__) : null;
  if (ipc) ipc.url = new URL(ipc.url, core.url).href;
  try {
    const runs = { floor: [], renderOnly: [], page: [], core: [], storeInPage: [], puts: [] };
    let pictures = null;
    for (let i = 0; i < importRounds; i++) {
      runs.floor.push(await floorRun());
      runs.renderOnly.push(await page.evaluate((d) => window.bench.pdfjsFloor(d, false), b64));
      runs.page.push(await page.evaluate((d) => window.bench.importPdf(d), b64));
      const row = [
        `round ${i + 1}: floor ${runs.floor[i].ms.toFixed(0)} ms`,
        `drawing alone ${runs.renderOnly[i].ms.toFixed(0)} ms`,
        `page without the core ${(runs.page[i].ms / runs.floor[i].ms).toFixed(2)}x`,
      ];
      if (app) {
        runs.core.push(await coreRun(false));
        const assets = join(dir, "data", "lessons", `les_bench${lessons}`, "assets");
        pictures ??= await Promise.all((await readdir(assets)).map((name) => readFile(join(assets, name))));
        runs.storeInPage.push(await coreRun(true));
        runs.puts.push(await putsAlone(ipc, pictures, `les_bench_puts${i}`));
        row.push(
          `through the core ${(runs.core[i].ms / runs.floor[i].ms).toFixed(2)}x`,
          `store in page ${(runs.storeInPage[i].ms / runs.floor[i].ms).toFixed(2)}x`,
          `${pictures.length} asset_put alone ${runs.puts[i].ms.toFixed(0)} ms`,
        );
      }
      console.log(row.join("; "));
    }
    // pdf.js draws a page's steps in animation frames, which a tab not in front never gets.
    await page.bringToFront();
    if (!exportOnly) {
    const { same, pages } = await page.evaluate((d) => window.bench.sameAsFloor(d), b64);
    console.log(`the import's pictures, byte for byte the floor's: ${same} of ${pages}`);
    line("floor: pdf.js alone, 60 A4 pages at 1.5, each kept as a PNG", runs.floor);
    line("       pdf.js alone, drawing only", runs.renderOnly, runs.floor);
    line("import of the 60-page PDF, page without the core", runs.page, runs.floor, runs.renderOnly);
    if (app) {
      line("import of the 60-page PDF through vellora-cli serve", runs.core, runs.floor, runs.renderOnly);
      line("  the same with each store answered in the page (diagnostic)", runs.storeInPage, runs.floor, runs.renderOnly);
      line(`  its ${pictures.length} pictures stored with asset_put alone, from outside the browser, 3 at a time`, runs.puts, runs.floor);
    }
    }

    if (traceDir && !exportOnly) {
      await mkdir(traceDir, { recursive: true });
      await page.bringToFront();
      const floor = await traced(join(traceDir, "floor.json"), () => page.evaluate((d) => window.bench.pdfjsFloor(d, true), b64));
      printBusy("trace of the floor", floor.result.ms, floor.events);
      const bare = await traced(join(traceDir, "import-page.json"), () => page.evaluate((d) => window.bench.importPdf(d), b64));
      printBusy("trace of the import in the page without the core", bare.result.ms, bare.events);
    }
    if (traceDir && app && !exportOnly) {
      await app.bringToFront();
      const imported = await traced(join(traceDir, "import-core.json"), () => coreImport(app, false, `les_bench${++lessons}`));
      printBusy("trace of the import through vellora-cli serve", imported.result.ms, imported.events);
    }

    if (!importOnly) {
      // Another tab in front hides the exporting one.
      const cover = await browser.newPage(server.url);
      const inFront = async (tab, front) => (front ? tab : cover).bringToFront();
      const stalls = (runs) => `; longest timer gap ${fixed(runs.map((r) => r.stall), 0)} ms`;
      const pages = await page.evaluate(() => window.bench.notebookPages(60, 300));
      for (const tab of apps) await holdPages(tab, pages);
      for (const front of [true, false]) {
        const where = front ? "in front" : "not in front";
        const exports = [];
        for (let i = 0; i < exportRuns; i++) {
          await inFront(page, front);
          await settled(page);
          exports.push(await page.evaluate(() => window.bench.exportNotebook(60, 300)));
        }
        const ms = line(`export of a 60-page notebook (1280 x 820, 300 strokes a page), page without the core, ${where}, ${(exports[0].bytes / 1e6).toFixed(1)} MB`, exports);
        console.log(`  ${(ms / 1000).toFixed(1)} s${stalls(exports)}`);
        // The front ends take turns run by run, so a change in the machine's load touches them alike.
        const coreExports = apps.map(() => []);
        for (let i = 0; i < exportRuns; i++) {
          for (const [k, tab] of apps.entries()) {
            await inFront(tab, front);
            coreExports[k].push(await coreExport(await settled(tab)));
          }
        }
        for (const [k, runs] of coreExports.entries()) {
          const written = (await stat(join(dir, `out${front ? 0 : exportRuns}${k === 0 ? "" : `-${k}`}.pdf`))).size;
          if (runs.some((r) => r.hidden === front)) console.log("  (the tab was not as asked: in front or hidden)");
          line(`export of the same notebook through vellora-cli serve${served(k)}, ${where}, ${(written / 1e6).toFixed(1)} MB written`, runs);
          console.log(`  ${stalls(runs).slice(2)}`);
        }
      }
      // Every front end wrote the same file.
      for (let k = 1; k < apps.length; k++) {
        const [a, b] = await Promise.all([readFile(join(dir, "out0.pdf")), readFile(join(dir, `out0-${k}.pdf`))]);
        console.log(`the file of ${dists[k]}, byte for byte the file of ${dists[0]}: ${a.equals(b)}`);
      }
      if (traceDir) {
        // Each long task of an export in front, with the functions busiest in it.
        await mkdir(traceDir, { recursive: true });
        const profiled = async (tab, file, run) => {
          await tab.bringToFront();
          await tab.send("Profiler.enable");
          await tab.send("Profiler.setSamplingInterval", { interval: 200 });
          await tab.send("Profiler.start");
          const { result, events } = await traced(join(traceDir, file), run);
          const { profile } = await tab.send("Profiler.stop");
          await writeFile(join(traceDir, file.replace(/\.json$/, ".cpuprofile")), JSON.stringify(profile));
          console.log(`trace of ${file}: ${result.ms.toFixed(0)} ms, long tasks ${result.longTasks} (max ${result.longMax.toFixed(0)} ms)`);
          printLongTasks(profile, tabEvents(events), 50, file);
        };
        await profiled(await settled(page), "export-page.json", () => page.evaluate(() => window.bench.exportNotebook(60, 300)));
        for (const [k, tab] of apps.entries()) await profiled(await settled(tab), `export-core${k === 0 ? "" : `-${k}`}.json`, () => coreExport(tab));
      }
    }
  } finally {
    for (const c of cores) await c.stop();
  }
} finally {
  await browser.close();
  await server.close();
  await rm(out, { recursive: true, force: true });
  await rm(dir, { recursive: true, force: true });
}

// Opening a notebook of megabytes from the library in Chromium through
// `vellora-cli serve` (a benchmark, not a test): the time from the click on
// its card until its first page shows on the board and until the whole
// notebook is in the board (the lesson comes in parts, its first pages
// first), each as a multiple of the serving core's own lesson_open of the
// same file (its command log's time for it), and the page's long
// tasks meanwhile (PerformanceObserver "longtask": how many and the longest,
// and the longest of those ending after the lesson reached the board);
// and the lesson service's own open (the reply fetched, read and parsed into
// the document, the board left alone) with its long tasks.
// Each front end given is served by its own core on the same lesson, rounds
// taking turns. Floors in the same page: the same reply fetched and read
// with text() and JSON.parse (the reply and the document inside it), which
// is what the page must at least do, and the core's own time for the command
// through vellora-cli, less the time the same tool takes to start the core
// and answer a small command, each round: the page's open is quoted as a
// multiple of it; and as a multiple of the whole vellora-cli lesson_open
// too (starting the core, the command and writing the reply to a file), the
// floor as it was first quoted. And the road alone: the same reply's bytes
// fetched from the serving core by node, outside any browser; and in the
// page, the floors of each step: the value form (which the page asks for)
// read and parsed once, JSON.parse of its text alone, a structured clone of
// the document alone, and the reply's bytes fetched in a worker from the
// serving core and from a trivial server holding the same bytes
// (bench/lesson_open/road.mjs splits the road further).
// With --trace, each front end's first open is traced: every task of the
// page's thread and its workers from the click to the first page drawn,
// named by what ran in it, the page's waits between them and when the
// reply's bytes came in (bench/lesson_open/trace.mjs), and the page's tasks
// over 20 ms by their busiest functions (a CPU profile of the same open);
// VELLORA_BENCH_TRACE_DIR=DIR keeps the trace and the profile there.
//
//   node bench/lesson_open/run.mjs [--mb N] [--pages N] [--rounds N] [--trace] [DIST[:CLI]...]
// (--pages N spreads the megabytes over about N pages, 200 by default)
// (needs web/node_modules and build/vellora-cli; DIST is a built front end,
// dist by default: give an older one first to compare two versions; CLI,
// the vellora-cli that serves it, build/vellora-cli by default, so an older
// core can be given beside it)
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { join, dirname } from "node:path";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const { launchBrowser } = await import(join(web, "e2e", "browser.mjs"));
const { LINE, largeLesson, longTasks, saveThroughPage, watchLongTasks } = await import(join(web, "e2e", "largeLesson.mjs"));
const { dark } = await import(join(web, "e2e", "boardPage.mjs"));
const { lessonBenchArgs, loadNow, median, numberOption, startServe } = await import(join(root, "bench", "lib", "serve.mjs"));
const { startReplyServer } = await import(join(root, "bench", "lib", "replyServer.mjs"));
const cli = process.env.VELLORA_CLI ?? join(root, "build", "vellora-cli");

const { traced, printOpenTrace } = await import(join(here, "trace.mjs"));
const { printLongTasks } = await import(join(root, "bench", "board", "profileTasks.mjs"));

const argv = process.argv.slice(2);
const tracing = argv.includes("--trace");
if (tracing) argv.splice(argv.indexOf("--trace"), 1);
const pageCount = numberOption(argv, "--pages", 200);
const { mb, rounds, dists } = lessonBenchArgs(argv, root);
// A stroke of the large lesson is about 2,400 bytes of JSON.
const perPage = Math.max(1, Math.floor((mb << 20) / pageCount / 2400));
const ID = "les_bench_open";
const load = loadNow;

// The dry canvas's colour under a page point, read in the page.
const inkAt = (page, [x, y]) =>
  page.evaluate(([x, y]) => {
    const e = window.__VELLORA_PREVIEW__?.services.engine;
    const c = document.querySelector(".board-stack:not(.hidden) .board-canvas:not(.board-canvas-wet)");
    if (!e || !c) return null;
    const s = e.camera.toScreen(x, y);
    const d = e.camera.view.dpr;
    return [...c.getContext("2d").getImageData(Math.floor(s.x * d), Math.floor(s.y * d), 1, 1).data.slice(0, 3)];
  }, [x, y]);

let traces = 0;
async function openOnce(context, url, doc, trivialUrl, trace = false) {
  const page = await context.newPage();
  await page.addInitScript(() => (window.__VELLORA_TEST_PROBE__ = true));
  await page.goto(url);
  const card = page.locator(`.doc-card[data-lesson-id="${ID}"]`);
  await card.waitFor();
  await page.waitForTimeout(500);
  await watchLongTasks(page);
  // When the opened lesson reached the board's store, and each long task's
  // span: the tasks that end after it are the board's road (mounting the
  // board and drawing its first page), apart from reading the reply.
  await page.evaluate((id) => {
    window.__boardAt = null;
    window.__taskSpans = [];
    window.__VELLORA_PREVIEW__.board.subscribe((s) => {
      if (s.doc?.id === id && window.__boardAt === null) window.__boardAt = performance.now();
    });
    new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__taskSpans.push([e.startTime, e.duration]))).observe({ type: "longtask" });
  }, ID);
  // Timed in the page from the click, read each display frame: the first
  // page drawn (the dry canvas dark on its line) and the whole notebook in
  // the board (every page holding its ink: a page still on its way has none).
  const at = [(LINE.from[0] + LINE.to[0]) / 2, LINE.from[1]];
  const opening = () => page.evaluate(
    ({ id, at, pages, dark }) => {
      const isDark = new Function(`return ${dark}`)();
      const inkAt = (e, [x, y]) => {
        const c = document.querySelector(".board-stack:not(.hidden) .board-canvas:not(.board-canvas-wet)");
        if (!c) return null;
        const s = e.camera.toScreen(x, y);
        const d = e.camera.view.dpr;
        return [...c.getContext("2d").getImageData(Math.floor(s.x * d), Math.floor(s.y * d), 1, 1).data.slice(0, 3)];
      };
      const button = document.querySelector(`.doc-card[data-lesson-id="${id}"] .doc-open`);
      performance.mark("open click");
      const t0 = performance.now();
      button.click();
      let first = null;
      let whole = null;
      return new Promise((done, fail) => {
        const frame = () => {
          const now = performance.now();
          const e = window.__VELLORA_PREVIEW__?.services.engine;
          if (e && e.doc.id === id) {
            if (first === null) {
              const ink = inkAt(e, at);
              if (ink && isDark(ink)) {
                first = now - t0;
                performance.mark("first page drawn");
              }
            }
            if (whole === null && e.doc.pages.length === pages && e.doc.pages.every((p) => p.strokes.length > 0)) {
              whole = now - t0;
              performance.mark("whole notebook");
            }
          }
          if (first !== null && whole !== null) return done({ first, whole });
          if (now - t0 > 120_000) return fail(new Error(`the lesson never showed whole (first page at ${first} ms)`));
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      });
    },
    { id: ID, at, pages: doc.pages.length, dark: dark.toString() },
  );
  let first;
  let whole;
  if (trace) {
    const { value, events, profile } = await traced(context, page, opening);
    ({ first, whole } = value);
    printOpenTrace(events, "open click", "first page drawn");
    printLongTasks(profile, events, 20, "the page's tasks over 20 ms, by their busiest functions");
    // Kept for DevTools where asked (VELLORA_BENCH_TRACE_DIR=DIR), one pair per traced open.
    const out = process.env.VELLORA_BENCH_TRACE_DIR;
    if (out) {
      const name = `open-${++traces}`;
      await writeFile(join(out, `${name}.json`), JSON.stringify({ traceEvents: events }));
      await writeFile(join(out, `${name}.cpuprofile`), JSON.stringify(profile));
    }
    printOpenTrace(events, "first page drawn", "whole notebook", { overMs: 10 });
  } else ({ first, whole } = await opening());
  const ms = Math.round(first);
  await page.waitForTimeout(300);
  const tasks = await longTasks(page);
  const boardLongest = await page.evaluate(() =>
    Math.max(0, ...window.__taskSpans.filter(([at, ms]) => window.__boardAt !== null && at + ms > window.__boardAt).map(([, ms]) => ms)),
  );
  const shown = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages.length);
  if (shown !== doc.pages.length) throw new Error(`opened ${shown} pages of ${doc.pages.length}`);
  // The floor: the same reply read and parsed the plain way.
  await watchLongTasks(page);
  const floorMs = await page.evaluate(async (id) => {
    const ipc = window.__VELLORA_IPC__;
    const t0 = performance.now();
    const res = await fetch(ipc.url + "lesson_open", {
      method: "POST",
      headers: { "x-vellora-key": ipc.key, "content-type": "application/json" },
      body: JSON.stringify({ id }),
    });
    const reply = JSON.parse(await res.text());
    JSON.parse(reply.json);
    return performance.now() - t0;
  }, ID);
  await page.waitForTimeout(300);
  const floorTasks = await longTasks(page);
  const floors = await page.evaluate(
    async ({ id, trivial }) => {
      const ipc = window.__VELLORA_IPC__;
      const asked = { method: "POST", headers: { "x-vellora-key": ipc.key, "content-type": "application/json", "x-lesson-form": "value" }, body: JSON.stringify({ id }) };
      // The value form read the plain way: one parse.
      let t0 = performance.now();
      const text = await (await fetch(ipc.url + "lesson_open", asked)).text();
      const reply = JSON.parse(text);
      const valueMs = performance.now() - t0;
      t0 = performance.now();
      JSON.parse(text);
      const parseMs = performance.now() - t0;
      t0 = performance.now();
      structuredClone(reply.document);
      const cloneMs = performance.now() - t0;
      // The reply's bytes fetched in a worker, as the lesson service fetches
      // them: from the serving core, and from the trivial server.
      const src = `onmessage = async (e) => {
        const t0 = performance.now();
        await (await fetch(e.data.url, e.data.init)).arrayBuffer();
        postMessage(performance.now() - t0);
      };`;
      const worker = new Worker(URL.createObjectURL(new Blob([src], { type: "text/javascript" })));
      const inWorker = (url, init) =>
        new Promise((ok) => {
          worker.onmessage = (e) => ok(e.data);
          worker.postMessage({ url, init });
        });
      const roadMs = await inWorker(new URL(ipc.url + "lesson_open", location.href).href, asked);
      const trivialMs = await inWorker(trivial + "value", { method: "POST", body: "{}" });
      const packedMs = await inWorker(trivial + "packed", { method: "POST", body: "{}" });
      worker.terminate();
      return { valueMs, parseMs, cloneMs, roadMs, trivialMs, packedMs };
    },
    { id: ID, trivial: trivialUrl },
  );
  await watchLongTasks(page);
  const serviceMs = await page.evaluate(async (id) => {
    const t0 = performance.now();
    await window.__VELLORA_PREVIEW__.services.lessons.open(id);
    return performance.now() - t0;
  }, ID);
  await page.waitForTimeout(300);
  const serviceTasks = await longTasks(page);
  await page.close();
  return { ms, wholeMs: whole, tasks, boardLongest, floorMs, floorTasks, serviceMs, serviceTasks, ...floors };
}

const dir = await mkdtemp(join(tmpdir(), "vellora-bench-open-"));
const browser = await launchBrowser();
const cores = [];
let trivial = null;
try {
  const doc = largeLesson(ID, mb << 20, undefined, perPage);
  console.log(`load before: ${load()}`);
  for (const given of dists) {
    const [dist, serving = cli] = given.split(":");
    const data = join(dir, `data${cores.length}`);
    const core = await startServe(serving, data, dist);
    cores.push({ label: given, dist, cli: serving, data, core, runs: [] });
    const page = await browser.context.newPage();
    await page.goto(core.url);
    await page.waitForSelector(".app-shell");
    const [status, text] = await saveThroughPage(page, doc);
    if (status !== 200) throw new Error(`lesson_save: ${status} ${text.slice(0, 200)}`);
    await page.close();
  }
  // The core's own lesson_open: one process works on a data folder at a
  // time, so the first serving core lets go of it for the two commands and
  // is started again after.
  const cliMs = (args) => {
    const t0 = performance.now();
    execFileSync(cli, ["--data-dir", cores[0].data, "invoke", ...args]);
    return performance.now() - t0;
  };
  const coreOpen = async () => {
    await cores[0].core.stop();
    const bare = cliMs(["folder_list", "{}"]);
    const open = cliMs(["lesson_open", JSON.stringify({ id: ID }), "--out", join(dir, "reply.json")]);
    cores[0].core = await startServe(cores[0].cli, cores[0].data, cores[0].dist);
    return { bare, open, core: open - bare };
  };
  // The reply's bytes through `vellora-cli serve`, read by node.
  const replyBytes = async ({ url }, form = {}) => {
    const { origin, searchParams } = new URL(url);
    const t0 = performance.now();
    const res = await fetch(`${origin}/ipc/lesson_open`, {
      method: "POST",
      headers: { "x-vellora-key": searchParams.get("token"), "content-type": "application/json", ...form },
      body: JSON.stringify({ id: ID }),
    });
    const bytes = Buffer.from(await res.arrayBuffer());
    return { ms: performance.now() - t0, bytes };
  };
  // The reply in parts as the page asks for it, read by node: when its first
  // part (a u32 length, then that many bytes) was in, and when the whole.
  const partsRoad = async ({ url }) => {
    const { origin, searchParams } = new URL(url);
    const t0 = performance.now();
    const res = await fetch(`${origin}/ipc/lesson_open`, {
      method: "POST",
      headers: { "x-vellora-key": searchParams.get("token"), "content-type": "application/json", "x-lesson-form": "parts" },
      body: JSON.stringify({ id: ID }),
    });
    let first = null;
    let bytes = 0;
    let head = null;
    for await (const chunk of res.body) {
      if (head === null) head = Buffer.from(chunk.subarray(0, 4));
      bytes += chunk.length;
      if (first === null && bytes >= 4 + head.readUInt32LE(0)) first = performance.now() - t0;
    }
    return { first, whole: performance.now() - t0, firstBytes: 4 + head.readUInt32LE(0) };
  };
  // The core's own lesson_open of the same file: the serving core's time for
  // it as its command log gives it (the value form, as the desktop window
  // asks for it), from the command's start to its reply built.
  const coreOwn = async (c) => {
    await replyBytes(c.core, { "x-lesson-form": "value" });
    const log = await readFile(join(c.data, "logs", "app.log"), "utf8");
    const lines = log.trim().split("\n").map((l) => JSON.parse(l)).filter((l) => l.cmd === "lesson_open" && l.code === "OK");
    return lines.at(-1).ms;
  };
  // The floor of the road: the same reply's bytes from a trivial server.
  // The packed form from the last core given (an older one answers it as the value form).
  const packedBytes = (await replyBytes(cores.at(-1).core, { "x-lesson-form": "packed" })).bytes;
  trivial = await startReplyServer(dir, {
    string: (await replyBytes(cores[0].core)).bytes,
    value: (await replyBytes(cores[0].core, { "x-lesson-form": "value" })).bytes,
    packed: packedBytes,
  });
  console.log(`reply bytes: value form ${(trivial.sizes.value / 1e6).toFixed(2)} MB, packed ${(packedBytes.length / 1e6).toFixed(2)} MB`);
  const coreRuns = [];
  for (let round = 1; round <= rounds; round++) {
    const cr = await coreOpen();
    cr.road = (await replyBytes(cores[0].core)).ms;
    cr.parts = await partsRoad(cores[0].core);
    // Twice, the second one timed: the first after the restart reads a cold cache.
    await coreOwn(cores[0]);
    cr.own = await coreOwn(cores[0]);
    coreRuns.push(cr);
    console.log(`round ${round} core: its own lesson_open ${cr.own} ms (its log); through vellora-cli ${cr.core.toFixed(0)} ms (vellora-cli ${cr.open.toFixed(0)} ms, of which starting ${cr.bare.toFixed(0)} ms); ` +
        `its reply through serve read by node ${cr.road.toFixed(0)} ms; in parts, its first part (${(cr.parts.firstBytes / 1e3).toFixed(0)} KB) ` +
        `${cr.parts.first.toFixed(0)} ms, the whole ${cr.parts.whole.toFixed(0)} ms`);
    for (const c of cores) {
      const run = await openOnce(browser.context, c.core.url, doc, trivial.url, tracing && round === 1);
      run.own = cr.own;
      c.runs.push(run);
      console.log(
        `round ${round} ${c.label}: first page drawn after ${run.ms} ms = ${(run.ms / cr.own).toFixed(2)}x the core's own, ` +
          `whole notebook in the board after ${run.wholeMs.toFixed(0)} ms = ${(run.wholeMs / cr.own).toFixed(2)}x; long tasks ${run.tasks.count} (longest ${run.tasks.longest.toFixed(0)} ms, ` +
          `from the lesson on the board ${run.boardLongest.toFixed(0)} ms); ` +
          `lesson service open ${run.serviceMs.toFixed(0)} ms (longest task ${run.serviceTasks.longest.toFixed(0)} ms); ` +
          `plain read + JSON.parse ${run.floorMs.toFixed(0)} ms (longest task ${run.floorTasks.longest.toFixed(0)} ms), ` +
          `of the value form ${run.valueMs.toFixed(0)} ms; JSON.parse alone ${run.parseMs.toFixed(0)} ms, ` +
          `structured clone alone ${run.cloneMs.toFixed(0)} ms; bytes in a worker from serve ${run.roadMs.toFixed(0)} ms, ` +
          `from a trivial server ${run.trivialMs.toFixed(0)} ms (packed ${run.packedMs.toFixed(0)} ms)`,
      );
    }
  }
  const core = median(coreRuns.map((r) => r.core));
  const own = median(coreRuns.map((r) => r.own));
  console.log(`lesson: ${doc.pages.length} pages, ${(JSON.stringify(doc).length / 1e6).toFixed(1)} MB`);
  console.log(`the core's own lesson_open (its command log): median ${own} ms (${coreRuns.map((r) => r.own).join(", ")})`);
  for (const c of cores) {
    const first = median(c.runs.map((r) => r.ms));
    const whole = median(c.runs.map((r) => r.wholeMs));
    const range = (key) => `${Math.min(...c.runs.map((r) => r[key] / r.own)).toFixed(2)}-${Math.max(...c.runs.map((r) => r[key] / r.own)).toFixed(2)}x`;
    console.log(
      `  ${c.label}: first page drawn ${first} ms = ${(first / own).toFixed(2)}x the core's own lesson_open (rounds ${range("ms")}); ` +
        `whole notebook ${whole.toFixed(0)} ms = ${(whole / own).toFixed(2)}x (rounds ${range("wholeMs")})`,
    );
  }
  const whole = median(coreRuns.map((r) => r.open));
  console.log(
    `medians: the core's own lesson_open ${core.toFixed(0)} ms; the whole vellora-cli lesson_open ${whole.toFixed(0)} ms; ` +
      `its reply through serve read by node ${median(coreRuns.map((r) => r.road)).toFixed(0)} ms; ` +
      `in parts, the first part read by node ${median(coreRuns.map((r) => r.parts.first)).toFixed(0)} ms, the whole ${median(coreRuns.map((r) => r.parts.whole)).toFixed(0)} ms`,
  );
  for (const c of cores) {
    const ms = median(c.runs.map((r) => r.ms));
    const floor = median(c.runs.map((r) => r.floorMs));
    console.log(
      `  ${c.label}: shown after ${ms} ms = ${(ms / floor).toFixed(2)}x the plain read + parse (${floor.toFixed(0)} ms), ` +
        `${(ms / core).toFixed(2)}x the core's own lesson_open; ` +
        `longest task ${median(c.runs.map((r) => r.tasks.longest)).toFixed(0)} ms ` +
        `(from the lesson on the board: ${median(c.runs.map((r) => r.boardLongest)).toFixed(0)} ms); ` +
        `lesson service open ${median(c.runs.map((r) => r.serviceMs)).toFixed(0)} ms = ` +
        `${(median(c.runs.map((r) => r.serviceMs)) / core).toFixed(2)}x the core's own lesson_open, ` +
        `${(median(c.runs.map((r) => r.serviceMs)) / whole).toFixed(2)}x the whole vellora-cli lesson_open, ` +
        `longest task ${median(c.runs.map((r) => r.serviceTasks.longest)).toFixed(0)} ms ` +
        `(plain read + parse alone: ${median(c.runs.map((r) => r.floorTasks.longest)).toFixed(0)} ms)`,
    );
    const m = (key) => median(c.runs.map((r) => r[key]));
    console.log(
      `  ${c.label} floors: plain read + parse of the value form ${m("valueMs").toFixed(0)} ms (one parse; the string form above parses twice); ` +
        `JSON.parse alone ${m("parseMs").toFixed(0)} ms; structured clone of the document alone ${m("cloneMs").toFixed(0)} ms; ` +
        `the reply's bytes in a worker from serve ${m("roadMs").toFixed(0)} ms, from a trivial server ${m("trivialMs").toFixed(0)} ms ` +
        `(packed ${m("packedMs").toFixed(0)} ms); ` +
        `lesson service open = ${(m("serviceMs") / (m("trivialMs") + m("parseMs"))).toFixed(2)}x the trivial road + JSON.parse`,
    );
  }
  console.log(`load after: ${load()}`);
} finally {
  await browser.close();
  for (const c of cores) await c.core.stop();
  await trivial?.stop();
  await rm(dir, { recursive: true, force: true });
}

// Saving a notebook of megabytes in Chromium through `vellora-cli serve` (a
// benchmark, not a test): the lesson service's save as an autosave runs it,
// with the page's long tasks meanwhile (PerformanceObserver "longtask": how
// many and the longest; it sees none under 50 ms) and its longest stall (the
// largest gap of a 5 ms timer). Floor in the same page: the same lesson
// written with JSON.stringify and posted with one fetch, the plain way.
// Chromium is driven over a bare DevTools pipe: a Playwright page reports
// every request body to its driver, which the teacher's window never pays.
//
//   node bench/lesson_save/run.mjs [--mb N] [--rounds N] [DIST...]
// (needs web/node_modules and build/vellora-cli; DIST is a built front end,
// dist by default: give an older one first to compare two versions)
import { mkdtemp, rm } from "node:fs/promises";
import { join, dirname } from "node:path";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const { CHROMIUM_ARGS, CHROMIUM_PATH } = await import(join(web, "e2e", "browser.mjs"));
const { launchPipeBrowser } = await import(join(root, "bench", "lib", "cdpPipe.mjs"));
const { largeLesson, saveThroughPage, watchLongTasks, longTasks } = await import(join(web, "e2e", "largeLesson.mjs"));
const { lessonBenchArgs, loadNow, median, startServe } = await import(join(root, "bench", "lib", "serve.mjs"));
const cli = process.env.VELLORA_CLI ?? join(root, "build", "vellora-cli");

const { mb, rounds, dists } = lessonBenchArgs(process.argv.slice(2), root);
const ID = "les_bench_save";
const load = loadNow;

const settle = () => new Promise((ok) => setTimeout(ok, 300));

// The page's longest stall from now on: the largest gap of a 5 ms timer.
const watchStalls = (page) =>
  page.evaluate(() => {
    clearInterval(window.__stallTimer);
    let last = performance.now();
    window.__stall = 0;
    window.__stallTimer = setInterval(() => {
      const now = performance.now();
      window.__stall = Math.max(window.__stall, now - last);
      last = now;
    }, 5);
  });
const longestStall = (page) => page.evaluate(() => (clearInterval(window.__stallTimer), window.__stall));

const dir = await mkdtemp(join(tmpdir(), "vellora-bench-save-"));
const browser = await launchPipeBrowser({ path: CHROMIUM_PATH, args: CHROMIUM_ARGS });
const cores = [];
try {
  const doc = largeLesson(ID, mb << 20);
  console.log(`load before: ${load()}`);
  for (const dist of dists) {
    const core = await startServe(cli, join(dir, `data${cores.length}`), dist);
    const page = await browser.newPage(core.url, () => (window.__VELLORA_TEST_PROBE__ = true));
    await page.waitFor(() => !!document.querySelector(".app-shell"));
    const [status, text] = await saveThroughPage(page, doc);
    if (status !== 200) throw new Error(`lesson_save: ${status} ${text.slice(0, 200)}`);
    await page.evaluate(async (id) => (window.__benchDoc = (await window.__VELLORA_PREVIEW__.services.lessons.open(id)).doc), ID);
    cores.push({ dist, core, page, runs: [] });
  }
  for (let round = 1; round <= rounds; round++) {
    for (const c of cores) {
      await c.page.bringToFront();
      await watchLongTasks(c.page);
      await watchStalls(c.page);
      const ms = await c.page.evaluate(async (n) => {
        const lessons = window.__VELLORA_PREVIEW__.services.lessons;
        const t0 = performance.now();
        lessons.schedule({ ...window.__benchDoc, title: `Bài ${n}` });
        await lessons.flush();
        return performance.now() - t0;
      }, round);
      await settle();
      const tasks = await longTasks(c.page);
      const stall = await longestStall(c.page);
      await watchLongTasks(c.page);
      await watchStalls(c.page);
      const floorMs = await c.page.evaluate(async () => {
        const ipc = window.__VELLORA_IPC__;
        const t0 = performance.now();
        const json = JSON.stringify(window.__benchDoc);
        const res = await fetch(ipc.url + "lesson_save", {
          method: "POST",
          headers: { "x-vellora-key": ipc.key, "content-type": "application/json" },
          body: JSON.stringify({ id: window.__benchDoc.id, json, folderId: null }),
        });
        await res.text();
        return performance.now() - t0;
      });
      await settle();
      const floorTasks = await longTasks(c.page);
      const floorStall = await longestStall(c.page);
      c.runs.push({ ms, tasks, stall, floorMs, floorTasks, floorStall });
      console.log(
        `round ${round} ${c.dist}: save ${ms.toFixed(0)} ms (longest task ${tasks.longest.toFixed(0)} ms, stall ${stall.toFixed(0)} ms); ` +
          `plain stringify + fetch ${floorMs.toFixed(0)} ms (longest task ${floorTasks.longest.toFixed(0)} ms, stall ${floorStall.toFixed(0)} ms)`,
      );
    }
  }
  console.log(`lesson: ${doc.pages.length} pages, ${(JSON.stringify(doc).length / 1e6).toFixed(1)} MB`);
  console.log("medians:");
  for (const c of cores) {
    const ms = median(c.runs.map((r) => r.ms));
    const floor = median(c.runs.map((r) => r.floorMs));
    console.log(
      `  ${c.dist}: save ${ms.toFixed(0)} ms = ${(ms / floor).toFixed(2)}x the plain stringify + fetch (${floor.toFixed(0)} ms); ` +
        `longest task ${median(c.runs.map((r) => r.tasks.longest)).toFixed(0)} ms, ` +
        `stall ${median(c.runs.map((r) => r.stall)).toFixed(0)} ms ` +
        `(plain: ${median(c.runs.map((r) => r.floorTasks.longest)).toFixed(0)} ms, stall ${median(c.runs.map((r) => r.floorStall)).toFixed(0)} ms)`,
    );
  }
  console.log(`load after: ${load()}`);
} finally {
  await browser.close();
  for (const c of cores) await c.core.stop();
  await rm(dir, { recursive: true, force: true });
}

// Opens a board of 20 and of 60 3-D frames in Debian's Chromium (the built
// front end from dist, in its in-browser preview) and reports what the window
// goes through: the main thread's long tasks (PerformanceObserver "longtask")
// from the load until every frame in view shows its picture, the time that
// takes, the WebGL contexts the page made and any the browser dropped.
// The floor is the same board with no 3-D frames, measured in the same run:
// the long tasks of opening the page itself, over as many display frames.
// Usage: node bench/frames3d/run.mjs [DIST]   (from the repository root; needs web/node_modules)
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const dist = process.argv[2] ?? join(here, "..", "..", "dist");
const { startStaticServer } = await import(join(web, "e2e", "server.mjs"));
const { launchBrowser } = await import(join(web, "e2e", "browser.mjs"));
const { countWebGl, framesOfBoard, LOST_CONTEXT } = await import(join(web, "e2e", "scene3d.mjs"));

function probes() {
  window.__VELLORA_TEST_PROBE__ = true;
  window.__long = [];
  new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__long.push(e.duration))).observe({ type: "longtask", buffered: true });
}

const server = await startStaticServer(dist);
const browser = await launchBrowser();
await browser.context.addInitScript(probes);
await browser.context.addInitScript(countWebGl);
try {
  let floorFrames = 0;
  for (const count of [20, 60, 0]) {
    const page = await browser.context.newPage();
    const lost = [];
    page.on("console", (m) => LOST_CONTEXT.test(m.text()) && lost.push(m.text()));
    await page.goto(server.url);
    await page.waitForSelector(".app-shell");
    const result = await page.evaluate(async ({ count, frames, floorFrames }) => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const base = services.engine.doc;
      const doc = {
        ...base, id: "les_bench3d", title: "Khung 3D",
        pages: [{ ...base.pages[0], width: 2240, height: 40 + Math.ceil(count / 5) * 340, threeDItems: frames }],
      };
      await new Promise((ok) => setTimeout(ok, 300));
      window.__long.length = 0;
      const t0 = performance.now();
      services.engine.load(doc);
      board.getState().setDoc(doc);
      services.engine.setZoom(1);
      services.engine.panToPagePoint(1120, 400);
      // A frame shows its picture when its canvas is no longer blank; an old frame's WebGL canvas counts once it exists.
      // In view as the page itself sees it: intersecting the window once the board's own clipping is applied.
      const seen = new Map();
      const watcher = new IntersectionObserver((records) => records.forEach((r) => seen.set(r.target, r.isIntersecting)));
      const watched = new Set();
      const inView = (el) => {
        if (!watched.has(el)) {
          watched.add(el);
          watcher.observe(el);
        }
        return seen.get(el) === true;
      };
      const drawn = (canvas) => {
        const ctx = canvas.getContext("2d");
        if (!ctx) return canvas.__counted === true && canvas.width > 0;
        return ctx.getImageData(2, 2, 1, 1).data[3] > 0;
      };
      const report = async (ms, inView, displayFrames) => {
        await new Promise((ok) => setTimeout(ok, 500));
        const long = window.__long;
        return {
          ms,
          inView,
          displayFrames,
          longTasks: long.length,
          longList: long.map((d) => Math.round(d)),
          longMax: Math.max(0, ...long),
          longTotal: long.reduce((a, b) => a + b, 0),
          contexts: window.__glContexts,
          blankMessages: [...document.querySelectorAll(".three-d-message")].filter((m) => m.textContent.trim() === "").length,
        };
      };
      for (let displayFrames = 1; ; displayFrames++) {
        await new Promise((ok) => requestAnimationFrame(() => ok()));
        if (count === 0 && displayFrames >= floorFrames) return report(performance.now() - t0, 0, displayFrames);
        const shown = [...document.querySelectorAll(".three-d-frame")].filter(inView);
        const canvases = shown.map((f) => f.querySelector(".three-d-host canvas"));
        if (shown.length > 0 && canvases.every((c) => c && drawn(c))) return report(performance.now() - t0, shown.length, displayFrames);
        if (performance.now() - t0 > 120_000) return { ms: NaN, inView: shown.length, timedOut: true, contexts: window.__glContexts };
      }
    }, { count, frames: framesOfBoard(count), floorFrames });
    if (process.env.BENCH_VERBOSE) console.log(JSON.stringify(result.longList));
    floorFrames = Math.max(floorFrames, result.displayFrames ?? 0);
    if (count === 0) {
      console.log(
        `floor, no 3-D frames, over ${result.displayFrames} display frames: long tasks ${result.longTasks}, longest ${result.longMax.toFixed(0)} ms, total ${result.longTotal.toFixed(0)} ms`,
      );
      continue;
    }
    console.log(
      `${count} frames: frames in view (${result.inView}) drawn after ${result.ms.toFixed(0)} ms; long tasks ${result.longTasks}, longest ${result.longMax?.toFixed(0)} ms, total ${result.longTotal?.toFixed(0)} ms; WebGL contexts ${result.contexts}; lost ${lost.length}`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

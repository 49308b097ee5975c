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
const { describeRun, measureFrames } = await import(join(here, "measure.mjs"));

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
    const result = await page.evaluate(measureFrames, { count, frames: framesOfBoard(count), floorFrames, id: "les_bench3d" });
    if (process.env.BENCH_VERBOSE) console.log(JSON.stringify(result.longList));
    floorFrames = Math.max(floorFrames, result.displayFrames ?? 0);
    console.log(describeRun(count, result, lost.length));
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

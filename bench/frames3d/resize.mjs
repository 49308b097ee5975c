// Drags a 3-D frame's corner in Debian's Chromium (the built front end from
// dist, in its in-browser preview): 60 pointer moves, as a teacher's drag
// delivers them, then the release. Reports the time per move (from the press
// until the frame shows its picture at the final size, over 60), the pictures
// the shared renderer drew meanwhile (each begins with one clear of its WebGL
// canvas), the display frames that drew more than one, and the long tasks.
// Usage: node bench/frames3d/resize.mjs [DIST] [RUNS]   (from the repository root; needs web/node_modules)
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const dist = process.argv[2] ?? join(here, "..", "..", "dist");
const runs = Number(process.argv[3] ?? 3);
const { startStaticServer } = await import(join(web, "e2e", "server.mjs"));
const { launchBrowser } = await import(join(web, "e2e", "browser.mjs"));
const { framesOfBoard } = await import(join(web, "e2e", "scene3d.mjs"));

const MOVES = 60;

function probes() {
  window.__VELLORA_TEST_PROBE__ = true;
  window.__long = [];
  new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__long.push(e.duration))).observe({ type: "longtask", buffered: true });
  // Renders, each with the display frame it fell in (the frame's rAF timestamp).
  window.__renders = [];
  let displayFrame = 0;
  const tick = (t) => {
    displayFrame = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype]) {
    const clear = proto.clear;
    proto.clear = function (...args) {
      window.__renders.push(displayFrame);
      return clear.apply(this, args);
    };
  }
}

const server = await startStaticServer(dist);
const browser = await launchBrowser();
await browser.context.addInitScript(probes);
const results = [];
try {
  for (let run = 0; run < runs; run++) {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await page.waitForSelector(".app-shell");
    await page.evaluate((frames) => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const base = services.engine.doc;
      const doc = { ...base, id: "les_bench_resize", title: "Khung 3D", pages: [{ ...base.pages[0], threeDItems: frames }] };
      services.engine.load(doc);
      board.getState().setDoc(doc);
      services.engine.setZoom(1);
      services.engine.panToPagePoint(400, 300);
    }, framesOfBoard(1));
    // Drawn once: the picture is no longer blank.
    await page.waitForFunction(() => {
      const c = document.querySelector(".three-d-host canvas");
      return c && c.getContext("2d").getImageData(2, 2, 1, 1).data[3] > 0;
    }, null, { timeout: 120_000 });
    await page.waitForTimeout(500);
    const handle = await page.locator(".three-d-frame .frame-resize").boundingBox();
    const [x0, y0] = [handle.x + handle.width / 2, handle.y + handle.height / 2];
    await page.evaluate(() => {
      window.__long.length = 0;
      window.__renders.length = 0;
    });
    const t0 = Date.now();
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    for (let k = 1; k <= MOVES; k++) await page.mouse.move(x0 + 4 * k, y0 + 3 * k);
    await page.mouse.up();
    // The release is through once the frame's canvas has the final size and a picture on it.
    await page.waitForFunction(() => {
      const f = window.__VELLORA_PREVIEW__.services.engine.page.threeDItems[0];
      const c = document.querySelector(".three-d-host canvas");
      return c.width === f.width && c.height === f.height - 32 && c.getContext("2d").getImageData(2, 2, 1, 1).data[3] > 0;
    }, null, { timeout: 120_000 });
    const ms = Date.now() - t0;
    const seen = await page.evaluate(() => {
      const perFrame = new Map();
      for (const t of window.__renders) perFrame.set(t, (perFrame.get(t) ?? 0) + 1);
      const long = window.__long;
      return {
        renders: window.__renders.length,
        crowded: [...perFrame.values()].filter((n) => n > 1).length,
        longTasks: long.length,
        longMax: Math.max(0, ...long),
        size: [window.__VELLORA_PREVIEW__.services.engine.page.threeDItems[0].width, window.__VELLORA_PREVIEW__.services.engine.page.threeDItems[0].height],
      };
    });
    results.push({ ms, ...seen });
    console.log(
      `run ${run + 1}: ${MOVES} moves and the release in ${ms} ms, ${(ms / MOVES).toFixed(1)} ms per move; ` +
        `renders ${seen.renders}, display frames with more than one ${seen.crowded}; long tasks ${seen.longTasks}, longest ${seen.longMax.toFixed(0)} ms; final size ${seen.size.join("×")}`,
    );
    await page.close();
  }
  const perMove = results.map((r) => r.ms / MOVES).sort((a, b) => a - b);
  console.log(`median time per move: ${perMove[Math.floor(perMove.length / 2)].toFixed(1)} ms over ${runs} runs`);
} finally {
  await browser.close();
  await server.close();
}

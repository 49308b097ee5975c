// The floor of the board's frames in the desktop window, under each setup
// that might make it: frames that only fill a canvas of the board's size
// over the app's home screen, as the board bench's "fill alone" does, beside
// animation frames that draw nothing, in the test host under Xvfb. Each
// setup changes one thing: Xvfb's depth, the canvas's size, the app under
// the board hidden, a second (clear) canvas over it as the board's wet one,
// or an environment variable WebKitGTK reads. The setups take turns round
// by round, and each prints its rounds' medians of the time between frames.
// Usage: node bench/board/windowFloor.mjs [BUILD_DIR] [ROUNDS]
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { runPageScript } = await import(join(here, "..", "lib", "windowHost.mjs"));
const buildDir = resolve(process.argv[2] ?? join(here, "..", "..", "build"));
const rounds = Number(process.argv[3] ?? 3);

const setups = [
  { name: "as the board bench runs", page: {} },
  { name: "Xvfb at 16 bits a pixel", screen: "1600x1000x16", page: {} },
  { name: "a canvas a quarter the size (640 × 400)", page: { width: 640, height: 400 } },
  { name: "the home screen under it hidden", page: { hideApp: true } },
  { name: "a clear canvas over it", page: { wet: true } },
  { name: "WEBKIT_DISABLE_COMPOSITING_MODE=1", env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" }, page: {} },
  { name: "WEBKIT_SKIA_CPU_PAINTING_THREADS=0", env: { WEBKIT_SKIA_CPU_PAINTING_THREADS: "0" }, page: {} },
];

const script = ({ width = 1280, height = 800, hideApp = false, wet = false }) => `(() => {
  const say = (text) => console.log("vellora-bench: " + text);
  const start = () => {
    const W = ${width};
    const H = ${height};
    const layer = document.createElement("div");
    layer.style.cssText = "position:fixed;left:0;top:0;width:" + W + "px;height:" + H + "px;z-index:2147483647;background:#fff";
    const canvas = (id) => '<canvas id="' + id + '" width="' + W + '" height="' + H + '" style="position:absolute;left:0;top:0;width:' + W + 'px;height:' + H + 'px"></canvas>';
    layer.innerHTML = canvas("dry") + (${wet} ? canvas("wet") : "");
    if (${hideApp}) for (const el of [...document.body.children]) el.style.display = "none";
    document.body.appendChild(layer);
    const ctx = document.getElementById("dry").getContext("2d", { alpha: false });
    const raf = () => new Promise((ok) => requestAnimationFrame(ok));
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    (async () => {
      // The app's own start-up settles first.
      await new Promise((ok) => setTimeout(ok, 2000));
      const out = {};
      for (const fill of [true, false]) {
        const intervals = [];
        let prev = NaN;
        for (let f = 1; f <= 120; f++) {
          const stamp = await raf();
          if (f > 1) intervals.push(stamp - prev);
          prev = stamp;
          if (!fill) continue;
          ctx.fillStyle = f % 2 ? "#ffffff" : "#fefefe";
          ctx.fillRect(0, 0, W, H);
          ctx.getImageData(0, 0, 1, 1);
        }
        out[fill ? "fill" : "idle"] = median(intervals);
      }
      say("floor " + JSON.stringify({ ...out, dpr: devicePixelRatio }));
      say("done");
    })();
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
`;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const load = async () => (await import("node:fs/promises")).readFile("/proc/loadavg", "utf8").then((t) => t.split(" ").slice(0, 3).join(" "));
const results = setups.map(() => ({ fill: [], idle: [], loads: [] }));
for (let r = 0; r < rounds; r++) {
  for (const [k, setup] of setups.entries()) {
    results[k].loads.push(await load());
    const { lines } = await runPageScript(buildDir, script(setup.page), { screen: setup.screen, env: setup.env });
    const line = lines.find((l) => l.startsWith("floor "));
    if (!line) continue;
    const { fill, idle } = JSON.parse(line.slice(6));
    results[k].fill.push(fill);
    results[k].idle.push(idle);
  }
}
console.log(`Fill-only frames in the window, ms between animation frames (median of ${rounds} rounds; each round's median of 119 frames), beside frames that draw nothing.`);
for (const [k, setup] of setups.entries()) {
  const r = results[k];
  const fill = r.fill.length > 0 ? median(r.fill).toFixed(1) : "—";
  const idle = r.idle.length > 0 ? median(r.idle).toFixed(1) : "—";
  console.log(`  ${setup.name.padEnd(42)} fill ${fill.padStart(6)} ms (rounds ${r.fill.join(", ")}), idle ${idle.padStart(5)} ms; load ${r.loads.join(" / ")}`);
}

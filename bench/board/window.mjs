// The board benchmark in the desktop window: the same benchmark page, built
// as one script with its tile workers, is run by the desktop test host
// (build/vellora-test-host, the real GTK window and WebKitGTK view) under
// Xvfb over the app's home screen, and prints the same figures as run.mjs.
// Pointer-to-ink latency is left out: Xvfb has no pen.
// Usage: node bench/board/window.mjs [BUILD_DIR]   (from the repository root; needs web/node_modules;
// VELLORA_BENCH_KEEP=1 keeps the built page script in the temporary folder)
import { mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const buildDir = resolve(process.argv[2] ?? join(root, "build"));
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));
const { printHeader, printMotion, printOpening } = await import(join(here, "report.mjs"));
const { peakSampler, webProcessMemory } = await import(join(here, "..", "lib", "processMemory.mjs"));
const { runPageScript } = await import(join(here, "..", "lib", "windowHost.mjs"));

const out = await mkdtemp(join(tmpdir(), "vellora-bench-window-"));
try {
  // The page script is run as a classic script of the app's page, where no
  // module of another origin may be loaded: the built module, which imports
  // nothing, runs as one, and its workers become blob: URLs (the app admits them).
  await build({
    root: here,
    logLevel: "warn",
    configFile: false,
    worker: { format: "iife" },
    build: { outDir: join(out, "dist"), emptyOutDir: true, modulePreload: false },
  });
  const assets = join(out, "dist", "assets");
  const files = await readdir(assets);
  const main = files.find((n) => n.startsWith("index") && n.endsWith(".js"));
  let code = await readFile(join(assets, main), "utf8");
  const workers = {};
  for (const name of files.filter((n) => n !== main && n.endsWith(".js"))) {
    workers[`/assets/${name}`] = await readFile(join(assets, name), "utf8");
    // The bundler may quote the path either way.
    for (const q of ['"', "`"]) code = code.split(`${q}/assets/${name}${q}`).join(`__benchWorkers[${JSON.stringify(`/assets/${name}`)}]`);
  }
  code = code.split("import.meta.url").join("location.href");
  if (/^\s*(import|export)\b/m.test(code)) throw new Error("the benchmark page's script imports or exports: it cannot run as a classic script");
  const params = {
    counts: process.env.VELLORA_BENCH_STROKES ? process.env.VELLORA_BENCH_STROKES.split(",").map(Number) : [1_000, 10_000, 50_000],
    frames: {
      pan: Number(process.env.VELLORA_BENCH_PAN_FRAMES ?? 120),
      zoom: Number(process.env.VELLORA_BENCH_ZOOM_FRAMES ?? 180),
      early: Number(process.env.VELLORA_BENCH_EARLY_FRAMES ?? 240),
    },
    // Each page's first showing alone, nothing else measured.
    opening: Boolean(process.env.VELLORA_BENCH_OPENING),
  };
  const script = `(() => {
  const say = (text) => console.log("vellora-bench: " + text);
  const sources = ${JSON.stringify(workers)};
  const __benchWorkers = {};
  for (const [path, text] of Object.entries(sources)) __benchWorkers[path] = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
  const params = ${JSON.stringify(params)};
  const start = () => {
    // Over the app's home screen, in the same place and size as in Chromium.
    const layer = document.createElement("div");
    layer.style.cssText = "position:fixed;left:0;top:0;width:1280px;height:800px;z-index:2147483647;background:#fff";
    layer.innerHTML = '<canvas id="dry" width="1280" height="800" style="position:absolute;left:0;top:0;width:1280px;height:800px"></canvas>' +
      '<canvas id="wet" width="1280" height="800" style="position:absolute;left:0;top:0;width:1280px;height:800px;touch-action:none"></canvas>';
    document.body.appendChild(layer);
    // Between the pans the page holds still a moment while the driver's readings of the web process go on.
    window.memoryMark = async (label) => {
      if (label !== "pan") return;
      const from = Date.now();
      await new Promise((ok) => setTimeout(ok, 1500));
      say("held " + JSON.stringify({ from, to: Date.now() }));
    };
    (function () { ${code} })();
    (async () => {
      try {
        // The app's own start-up settles first.
        await new Promise((ok) => setTimeout(ok, 2000));
        if (params.opening) for (const n of params.counts) say("opening " + JSON.stringify(await window.bench.opening(n)));
        else {
          say("step " + JSON.stringify(window.bench.clockStep()));
          for (const n of params.counts) say("motion " + JSON.stringify(await window.bench.motion(n, params.frames)));
        }
      } catch (error) {
        say("error " + String(error && error.stack || error).replace(/\\s+/g, " "));
      }
      say("done");
    })();
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
`;
  if (process.env.VELLORA_BENCH_KEEP) await writeFile(join(out, "page.js"), script);
  // The page's own figures come out only once it is done, so the web
  // process's memory is read all along, with the time of each reading: its
  // peak, and the readings taken while the page held still between the pans.
  let sampler = null;
  const readings = [];
  const { lines } = await runPageScript(buildDir, script, {
    started: (pid) =>
      (sampler = peakSampler(async () => {
        const { pss } = await webProcessMemory(pid);
        readings.push({ at: Date.now(), pss });
        return pss;
      })),
  });
  const peak = await sampler.stop();
  let step = 0;
  let headed = false;
  let done = false;
  /** The median of the web process's PSS readings while the page held still between the last pans. */
  let held = null;
  for (const text of lines) {
    if (text.startsWith("step ")) step = Number(text.slice(5));
    else if (text.startsWith("held ")) {
      const { from, to } = JSON.parse(text.slice(5));
      const within = readings.filter((r) => r.at >= from && r.at <= to && r.pss > 0).map((r) => r.pss).sort((a, b) => a - b);
      held = within.length > 0 ? within[Math.floor(within.length / 2)] : null;
    } else if (text.startsWith("motion ")) {
      if (!headed) printHeader(params.frames, step);
      headed = true;
      printMotion(JSON.parse(text.slice(7)));
      console.log(`  memory: the web process's PSS between the pans ${held === null ? "?" : `${(held / 2 ** 20).toFixed(0)} MB`}`);
      held = null;
    } else if (text.startsWith("opening ")) printOpening(JSON.parse(text.slice(8)));
    else if (text === "done") done = true;
    else console.log(text);
  }
  if (!done) console.log("board window bench: the window closed before the page finished");
  console.log(`memory: the web process's PSS peaked at ${(peak / 2 ** 20).toFixed(0)} MB over the run (every size; one size per run keeps them apart)`);
} finally {
  if (!process.env.VELLORA_BENCH_KEEP) await rm(out, { recursive: true, force: true });
}

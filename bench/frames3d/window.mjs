// The 3-D frames benchmark in the desktop window: the real GTK window and
// WebKitGTK view (build/vellora-test-host, under Xvfb) opens a new lesson
// from its home screen and shows on it the boards of run.mjs, 20 and 60
// frames, each in a window of its own so each pays its own start (the 3-D
// library, the WebGL context, the first shader compiles). WebKit records no
// long tasks, so a stall is the longest gap of a 5 ms timer. The floor is the
// same lesson with no frames over as many display frames, in the same run.
// Several build folders are run in turn, round by round (old and new builds
// under the same load); the figures end with each one's medians.
// Usage: node bench/frames3d/window.mjs [BUILD_DIR...]   (from the repository root; needs web/node_modules;
// VELLORA_BENCH_ROUNDS=N rounds, 3 by default; VELLORA_BENCH_FRAMES=20,60,0 the boards, the floor last;
// VELLORA_BENCH_TRACE=1 shows under each run its gaps over 100 ms with the slow steps inside them, timed
// at some cost, so its figures are not the plain ones)
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { runPageScript } from "../lib/windowHost.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const builds = (process.argv.length > 2 ? process.argv.slice(2) : [join(root, "build")]).map((b) => resolve(b));
const rounds = Number(process.env.VELLORA_BENCH_ROUNDS ?? 3);
const counts = (process.env.VELLORA_BENCH_FRAMES ?? "20,60,0").split(",").map(Number);
const timeoutMs = Number(process.env.VELLORA_BENCH_TIMEOUT_MS ?? 120_000);
const { countWebGl, framesOfBoard } = await import(join(root, "web", "e2e", "scene3d.mjs"));
const { describeRun, measureFrames } = await import(join(here, "measure.mjs"));
const { describeTrace, traceSlowSteps } = await import(join(here, "trace.mjs"));
const tracing = Boolean(process.env.VELLORA_BENCH_TRACE);
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function pageScript(args) {
  return `window.__VELLORA_TEST_PROBE__ = true;
(${countWebGl})();
${tracing ? `(${traceSlowSteps})();` : ""}
(() => {
  const say = (text) => console.log("vellora-bench: " + text);
  const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const measureFrames = ${measureFrames};
  async function run() {
    try {
      for (let t = 0; !document.querySelector(".blank-card") && t < 600; t++) await pause(100);
      document.querySelector(".blank-card").click();
      for (let t = 0; !window.__VELLORA_PREVIEW__?.services.engine.doc?.id?.startsWith("les_") && t < 600; t++) await pause(100);
      // The window's own start settles first.
      await pause(2000);
      if (window.__trace) [window.__trace.steps, window.__trace.gaps].forEach((list) => (list.length = 0));
      say("result " + JSON.stringify(await measureFrames(${JSON.stringify(args)})));
      if (window.__trace) say("trace " + JSON.stringify(window.__trace));
    } catch (error) {
      say("error " + String((error && error.stack) || error).replace(/\\s+/g, " "));
    }
    say("done");
  }
  if (document.readyState === "complete") run();
  else window.addEventListener("load", run);
})();
`;
}

const results = new Map(builds.map((b) => [b, Object.fromEntries(counts.map((c) => [c, []]))]));
for (let round = 1; round <= rounds; round++) {
  for (const build of builds) {
    let floorFrames = 0;
    for (const count of counts) {
      const { lines } = await runPageScript(build, pageScript({ count, frames: framesOfBoard(count), floorFrames, timeoutMs }));
      const line = lines.find((l) => l.startsWith("result ") || l.startsWith("error "));
      if (!line?.startsWith("result ")) {
        console.log(`${build} round ${round}, ${count} frames: ${line ?? "the window closed before the page finished"}`);
        continue;
      }
      const result = JSON.parse(line.slice(7));
      floorFrames = Math.max(floorFrames, result.displayFrames ?? 0);
      results.get(build)[count].push(result);
      console.log(`${builds.length > 1 ? build + " " : ""}round ${round} (load ${load()}): ${describeRun(count, result, 0)}`);
      if (process.env.BENCH_VERBOSE) console.log(`  timer gaps over 50 ms: ${JSON.stringify(result.gapList)}`);
      const trace = lines.find((l) => l.startsWith("trace "));
      if (trace) console.log(describeTrace(JSON.parse(trace.slice(6))).join("\n"));
    }
  }
}
const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor((sorted.length - 1) / 2)];
};
for (const [build, byCount] of results) {
  const parts = counts.map((count) => {
    const list = byCount[count];
    if (list.length === 0) return `${count} frames: no figures`;
    const gap = median(list.map((r) => r.gapMax)).toFixed(0);
    return count === 0 ? `floor ${gap} ms` : `${count} frames ${gap} ms (drawn after ${median(list.map((r) => r.ms)).toFixed(0)} ms)`;
  });
  console.log(`medians${builds.length > 1 ? " " + build : ""}, longest timer gap: ${parts.join("; ")}`);
}

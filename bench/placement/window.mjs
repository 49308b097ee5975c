// The placement bench in the desktop window: the same timings as run.mjs,
// built as one script and run by the desktop test host (build/vellora-test-host,
// the real GTK window and WebKitGTK view) under Xvfb over the app's home screen.
// Given `--against REV`, that commit's placement runs the same pages too, the
// two taking turns call by call (see `pairedReport`), timed by the page's clock.
// Usage: node bench/placement/window.mjs [--against REV] [--rounds N] [BUILD_DIR]   (from the repository root; needs web/node_modules)
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { runPageScript } from "../lib/windowHost.mjs";
import { otherTree } from "./otherTree.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const { values: args, positionals } = parseArgs({ options: { against: { type: "string" }, rounds: { type: "string", default: "15" } }, allowPositionals: true });
const buildDir = resolve(positionals[0] ?? join(root, "build"));
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));

const out = await mkdtemp(join(tmpdir(), "vellora-bench-placement-"));
const other = args.against ? otherTree(root, args.against) : null;
/** The bench page of the tree at `dir` as a classic script of the app's page: it defines the global `name` and imports nothing. */
async function pageScript(dir, name) {
  await build({
    root: join(dir, "web"),
    logLevel: "warn",
    configFile: false,
    build: { outDir: join(out, name), emptyOutDir: true, minify: false, lib: { entry: join(dir, "bench", "placement", "page.ts"), formats: ["iife"], name, fileName: () => "page.js" } },
  });
  return readFile(join(out, name, "page.js"), "utf8");
}
try {
  const code = [await pageScript(root, "placementBench"), other ? await pageScript(other, "placementBenchOther") : ""].join("\n");
  const run = other
    ? `for (const line of placementBench.pairedReport(placementBench.placementCalls(), placementBenchOther.placementCalls(), ${Number(args.rounds)}, () => performance.now()).split("\\n")) say(line);`
    : `for (const line of placementBench.report(placementBench.measure()).split("\\n")) say(line);`;
  const script = `(() => {
  const say = (text) => console.log("vellora-bench: " + text);
  ${code}
  // The app's own start-up settles first.
  setTimeout(() => {
    try {
      ${run}
    } catch (error) {
      say("error " + String((error && error.stack) || error).replace(/\\s+/g, " "));
    }
    say("done");
  }, 2000);
})();
`;
  if (other) console.log(`placement in the desktop window: ms per call by the page's clock, this tree against ${args.against}, ${args.rounds} rounds in turns`);
  const { lines, done } = await runPageScript(buildDir, script);
  for (const line of lines) if (line !== "done") console.log(line);
  if (!done) console.log("placement window bench: the window closed before the page finished");
} finally {
  await rm(out, { recursive: true, force: true });
  if (other) await rm(other, { recursive: true, force: true });
}

// Times placement on crowded pages of mixed items, in node: one graph
// inserted, the worst case being a page with no room left, where every spot
// of the grid is weighed; and one line typed into a text box among them,
// which asks for free ground on every key. The same timings run in the
// desktop window's engine with window.mjs.
//
// Given `--against REV`, the same pages are built and placed by that
// commit's own code as well, the two trees taking turns call by call, and
// each call's CPU time is given as the ratio of this tree's to that one's,
// paired by round.
// Usage: node bench/placement/run.mjs [--against REV] [--rounds N]   (from the repository root; needs web/node_modules)
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { otherTree } from "./otherTree.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));
const { values: args } = parseArgs({ options: { against: { type: "string" }, rounds: { type: "string", default: "15" } } });

/**
 * The bench page of the tree at `dir` built into one module of its own,
 * imported with nothing else loaded, so the bundler's threads are gone and
 * the process's CPU time is the calls' alone.
 */
async function pageOf(dir, out) {
  await build({
    root: join(dir, "web"),
    logLevel: "warn",
    configFile: false,
    build: { outDir: out, emptyOutDir: true, minify: false, lib: { entry: join(dir, "bench", "placement", "page.ts"), formats: ["es"], fileName: () => "page.mjs" } },
  });
  return import(join(out, "page.mjs"));
}

const out = mkdtempSync(join(tmpdir(), "vellora-bench-placement-out-"));
let other = null;
try {
  const ours = await pageOf(root, join(out, "ours"));
  if (!args.against) {
    console.log(ours.report(ours.measure()));
  } else {
    other = otherTree(root, args.against);
    await pageOf(other, join(out, "theirs"));
    console.log(`a page of mixed items 1280 × 820: CPU ms per call, this tree against ${args.against}, ${args.rounds} rounds in turns`);
    // In a process of its own whose garbage is collected on its main thread, so each batch pays for what it makes.
    execFileSync(process.execPath, ["--single-threaded-gc", join(here, "paired.mjs"), join(out, "ours", "page.mjs"), join(out, "theirs", "page.mjs"), args.rounds], { stdio: "inherit" });
  }
} finally {
  rmSync(out, { recursive: true, force: true });
  if (other) rmSync(other, { recursive: true, force: true });
}

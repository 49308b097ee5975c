// The placement bench in the desktop window: the same timings as run.mjs,
// built as one script and run by the desktop test host (build/vellora-test-host,
// the real GTK window and WebKitGTK view) under Xvfb over the app's home screen.
// Usage: node bench/placement/window.mjs [BUILD_DIR]   (from the repository root; needs web/node_modules)
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { runPageScript } from "../lib/windowHost.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const buildDir = resolve(process.argv[2] ?? join(root, "build"));
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));

const out = await mkdtemp(join(tmpdir(), "vellora-bench-placement-"));
try {
  // A classic script of the app's page: the bundle defines one global and imports nothing.
  await build({
    root: web,
    logLevel: "warn",
    configFile: false,
    build: { outDir: out, emptyOutDir: true, minify: false, lib: { entry: join(here, "page.ts"), formats: ["iife"], name: "placementBench", fileName: () => "page.js" } },
  });
  const code = await readFile(join(out, "page.js"), "utf8");
  const script = `(() => {
  const say = (text) => console.log("vellora-bench: " + text);
  ${code}
  // The app's own start-up settles first.
  setTimeout(() => {
    try {
      for (const line of placementBench.report(placementBench.measure()).split("\\n")) say(line);
    } catch (error) {
      say("error " + String((error && error.stack) || error).replace(/\\s+/g, " "));
    }
    say("done");
  }, 2000);
})();
`;
  const { lines, done } = await runPageScript(buildDir, script);
  for (const line of lines) if (line !== "done") console.log(line);
  if (!done) console.log("placement window bench: the window closed before the page finished");
} finally {
  await rm(out, { recursive: true, force: true });
}

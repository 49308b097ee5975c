import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { createHash } from "node:crypto";
import { appendFileSync, mkdirSync, writeFileSync } from "node:fs";
import { BroadcastChannel, Worker } from "node:worker_threads";
import { dirname, isAbsolute, join, relative } from "node:path";
import type { Plugin as StylePlugin } from "postcss";
import type { Plugin } from "vite";
import type { Reporter } from "vitest/reporters";

const repo = fileURLToPath(new URL("..", import.meta.url));
const outDir = join(repo, "dist");
// Where each built file came from, for the notices (never in dist/: every
// file there is carried by the program).
const bundleRecord = join(repo, "build", "front-end-bundle.json");

const THEME_BOOT = '<script src="/theme-boot.js"></script>';

/**
 * Puts the theme's boot script last in the head, after the app's module and
 * stylesheet. A classic script holds the parser until it has run: ahead of
 * them, the window's look-ahead asked for both while it waited, the parser
 * asked for each again once it had run, and the window served each twice,
 * the entry script (and with it the first command) waiting for the second.
 * Last in the head it still runs before the body is read and anything is
 * painted, and before the module runs.
 */
function themeBootLast(): Plugin {
  return {
    name: "vellora-theme-boot-last",
    transformIndexHtml: {
      order: "post",
      handler: (html) => {
        const lines = html.split("\n");
        const boot = lines.findIndex((line) => line.trim() === THEME_BOOT);
        if (boot < 0) return html;
        const [line] = lines.splice(boot, 1);
        lines.splice(lines.findIndex((l) => l.trim() === "</head>"), 0, line);
        return lines.join("\n");
      },
    },
  };
}

/** A module's id as a path from the checkout ("web/src/...", "web/node_modules/..."); the bundler's own helpers keep their "\0" ids. */
function sourceName(id: string, from: string): string {
  if (id.startsWith("\0")) return id;
  const path = id.replace(/[?#].*$/, "");
  return relative(repo, isAbsolute(path) ? path : join(from, path)).split("\\").join("/");
}

/**
 * Records, for every file the build writes, its SHA-256 and the sources the
 * bundler made it from: a script's modules, a copied file's origin, the
 * stylesheet's style files (each file an `@import` brought in too, as the
 * style pipeline read it), a worker's modules (from the worker's own build).
 * The notices trace dist/ through it, so that a file no build made, or one
 * made from a package they do not name, cannot pass for the front end's own.
 */
function recordBundle() {
  const web = fileURLToPath(new URL(".", import.meta.url));
  const workers = new Map<string, string[]>();
  // Each style module's files, itself and what its imports brought in.
  const styleFiles = new Map<string, Set<string>>();
  const style: StylePlugin = {
    postcssPlugin: "vellora-bundle-record-style",
    OnceExit(css) {
      const module = css.source?.input.file;
      if (!module) return;
      const files = new Set([module]);
      css.walk((node) => {
        if (node.source?.input.file) files.add(node.source.input.file);
      });
      styleFiles.set(module, files);
    },
  };
  const worker = (): Plugin => ({
    name: "vellora-bundle-record-worker",
    generateBundle(_, bundle) {
      for (const out of Object.values(bundle))
        if (out.type === "chunk") workers.set(out.fileName, out.moduleIds.map((id) => sourceName(id, web)));
    },
  });
  const main: Plugin = {
    name: "vellora-bundle-record",
    apply: "build",
    writeBundle(_, bundle) {
      const outputs = Object.values(bundle);
      const styles = new Set<string>();
      for (const out of outputs)
        if (out.type === "chunk")
          for (const id of out.moduleIds.filter((id) => /\.css($|\?)/.test(id)))
            for (const file of styleFiles.get(id.replace(/\?.*$/, "")) ?? [id]) styles.add(sourceName(file, web));
      const files: Record<string, { sha256: string; from: string[] }> = {};
      for (const out of outputs) {
        let from: string[];
        if (out.type === "chunk") from = out.moduleIds.map((id) => sourceName(id, web));
        else if (workers.has(out.fileName)) from = workers.get(out.fileName)!;
        else if (out.fileName.endsWith(".css")) from = [...styles].sort();
        else from = out.originalFileNames.map((name) => sourceName(name, web));
        const bytes = out.type === "chunk" ? out.code : out.source;
        files[out.fileName] = { sha256: createHash("sha256").update(bytes).digest("hex"), from };
      }
      mkdirSync(dirname(bundleRecord), { recursive: true });
      writeFileSync(bundleRecord, `${JSON.stringify({ files }, null, 1)}\n`);
    },
  };
  return { main, worker, style };
}
const record = recordBundle();

// A test file's own limit, as a number of test limits: a file of several
// tests that each wait their whole limit ends after this many of them. A
// test that spins (a loop that never yields) holds its worker's thread, and
// vitest's own time limits are timers on that thread: only this bound, kept
// by a thread of its own in the worker (vitest.setup.ts), ends it.
const kFileLimitTests = 3;

/**
 * Hands each test file's worker its bound, from the test limit the run was
 * given (`--testTimeout`), and ends a file that passed it on a thread of
 * this process (the threads pool): its watchdog names the thread on a
 * channel, and only this thread, which made it, can end it. The pool then
 * fails that file and goes on with the others.
 */
function testFileLimit(): Plugin {
  const channelName = `vellora-test-file-watchdog-${process.pid}`;
  return {
    name: "vellora-test-file-limit",
    configureVitest({ project }) {
      project.provide("fileLimitMs", kFileLimitTests * project.config.testTimeout);
      project.provide("watchdogChannel", channelName);
      const threads = new Map<number, WeakRef<Worker>>();
      const post = Worker.prototype.postMessage;
      if (!(post as { watched?: boolean }).watched) {
        const watched = function (this: Worker, ...args: Parameters<Worker["postMessage"]>) {
          threads.set(this.threadId, new WeakRef(this));
          return post.apply(this, args);
        };
        Worker.prototype.postMessage = Object.assign(watched, { watched: true });
      }
      const channel = new BroadcastChannel(channelName);
      channel.unref();
      channel.onmessage = (event) => {
        const { threadId } = (event as { data: { threadId: number } }).data;
        void threads.get(threadId)?.deref()?.terminate();
      };
    },
  };
}

/**
 * Tells the whole test run what this run has done so far, in the file it
 * names (VELLORA_TEST_PROGRESS): "start FILE" as a file is handed to a
 * worker, "pass NAME" or "fail NAME" as each test ends, "end FILE" as the
 * file does. A run ended before its summary (at the test run's budget) is
 * still counted, and the files it was running are named.
 */
function progress(): Reporter {
  const file = process.env.VELLORA_TEST_PROGRESS;
  const say = (line: string) => {
    if (file) appendFileSync(file, `${line}\n`);
  };
  const name = (moduleId: string) => relative(process.cwd(), moduleId);
  return {
    onTestModuleQueued: (module) => say(`start ${name(module.moduleId)}`),
    onTestModuleEnd: (module) => say(`end ${name(module.moduleId)}`),
    onTestCaseResult: (test) => {
      const { state } = test.result();
      if (state === "passed" || state === "failed") say(`${state === "passed" ? "pass" : "fail"} ${test.fullName}`);
    },
  };
}

export default defineConfig({
  plugins: [react(), themeBootLast(), record.main, testFileLimit()],
  base: "/",
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: "assets",
    // The host embeds every file of dist and admits its scripts as the
    // page's own. What only some notebooks or commands need (the 3-D
    // library, the PDF reader and writer) is a chunk of its own, fetched
    // when first used: the window compiles the entry script before the home
    // screen can show, and a script of several megabytes held it for
    // hundreds of milliseconds.
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  css: { postcss: { plugins: [record.style] } },
  worker: { plugins: () => [record.worker()] },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    setupFiles: ["./vitest.setup.ts"],
    reporters: ["default", progress()],
    // A limit only ends a test that would never end: beside four busy loops
    // a core, with the core's tests running too, a heavy test takes twenty
    // times its usual time and more, and must still pass.
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});

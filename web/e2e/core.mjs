// The real core for browser tests: `vellora-cli serve` on a data folder,
// answering the page's file dialogs with `picks` in order.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { describe } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./browser.mjs";
import { removeWithTheFile } from "./fileEnd.mjs";

export const CLI = process.env.VELLORA_CLI;
const DIST = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "dist");

/**
 * A group of tests that need the real core: run where VELLORA_CLI names one,
 * reported as skipped with the reason where it does not.
 */
export function describeWithCore(name, body) {
  return describe(name, { skip: CLI ? false : "VELLORA_CLI is not set: no core to serve the page" }, body);
}

/** Stores a notebook document in the data folder through the core, before any page is served from it. */
export function saveLessonThroughCore(data, doc) {
  const args = { id: doc.id, json: JSON.stringify(doc) };
  execFileSync(CLI, ["--data-dir", data, "invoke", "lesson_save", JSON.stringify(args)], { stdio: ["ignore", "ignore", "inherit"] });
}

/** `env` is laid over this process's environment (a PATH with fake programs, for one). */
export async function startServe(data, picks = [], extraArgs = [], env = {}) {
  // The release server is a closed loopback port: the page's start-up update
  // check answers offline and never leaves the machine.
  const args = [
    "--data-dir", data, "serve", "--port", "0", "--dist", DIST, "--release-host", "127.0.0.1:1",
    ...picks.flatMap((p) => ["--pick", p]),
    ...extraArgs,
  ];
  const child = spawn(CLI, args, { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, ...env } });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
    child.once("exit", (code) => reject(new Error(`vellora-cli serve exited with ${code}`)));
  });
  const end = async (signal) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((ok) => child.once("exit", ok));
    child.kill(signal);
    await exited;
  };
  return {
    url,
    stop: () => end("SIGTERM"),
    /** Stops the core at once, as a crash would: no reply is finished, no file closed in order. */
    kill: () => end("SIGKILL"),
  };
}

/** A browser whose pages let the test reach their stores, as the preview page does. */
export async function launchProbedBrowser() {
  const browser = await launchBrowser();
  await browser.context.addInitScript(() => {
    window.__VELLORA_TEST_PROBE__ = true;
  });
  return browser;
}

/**
 * A temporary folder holding `files` (name → bytes) and the data folder
 * "data", the core serving it with the named files as picks, and a browser
 * whose pages expose their stores to the test. `extraArgs` go to the core
 * as they are (another feedback server, for one); `env` is added to its
 * environment.
 */
export async function startCoreSession(prefix, files = {}, picks = [], extraArgs = [], env = {}) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  removeWithTheFile(dir);
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
  const core = await startServe(join(dir, "data"), picks.map((name) => join(dir, name)), extraArgs, env);
  const browser = await launchProbedBrowser();
  return {
    dir,
    core,
    browser,
    async close() {
      await browser.close();
      await core.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The real core for browser tests: `vellora-cli serve` on a data folder,
// answering the page's file dialogs with `picks` in order.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./browser.mjs";

export const CLI = process.env.VELLORA_CLI;
const DIST = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "dist");

export async function startServe(data, picks = []) {
  const args = ["--data-dir", data, "serve", "--port", "0", "--dist", DIST, ...picks.flatMap((p) => ["--pick", p])];
  const child = spawn(CLI, args, { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
    child.once("exit", (code) => reject(new Error(`vellora-cli serve exited with ${code}`)));
  });
  return {
    url,
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((ok) => child.once("exit", ok));
      child.kill("SIGTERM");
      await exited;
    },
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

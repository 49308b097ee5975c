// The real core for browser tests: `vellora-cli serve` on a data folder,
// answering the page's file dialogs with `picks` in order.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const CLI = process.env.VELLORA_CLI;
const DIST = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "dist");

export async function startServe(data, picks = []) {
  // The release server is a closed loopback port: the page's start-up update
  // check answers offline and never leaves the machine.
  const args = [
    "--data-dir", data, "serve", "--port", "0", "--dist", DIST, "--release-host", "127.0.0.1:1",
    ...picks.flatMap((p) => ["--pick", p]),
  ];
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

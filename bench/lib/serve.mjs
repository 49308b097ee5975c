// The real core serving a built front end on 127.0.0.1, for the browser
// benches: `vellora-cli serve` on a data folder, answering the page's file
// dialogs with `picks` in order.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { loadavg } from "node:os";
import { join } from "node:path";

export async function startServe(cli, data, dist, picks = []) {
  const args = ["--data-dir", data, "serve", "--port", "0", "--dist", dist, "--release-host", "127.0.0.1:1", ...picks.flatMap((p) => ["--pick", p])];
  const child = spawn(cli, args, { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(l.trim()));
    child.once("exit", (code) => reject(new Error(`vellora-cli serve exited with ${code}`)));
  });
  return { url, stop: () => new Promise((ok) => (child.once("exit", ok), child.kill("SIGTERM"))) };
}

/** Takes `--name N` out of `args` (a number), or gives `fallback`. */
export function numberOption(args, name, fallback) {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [, value] = args.splice(at, 2);
  return Number(value);
}

/**
 * The large-lesson benches' command line: `[--mb N] [--rounds N] [DIST...]`,
 * each front end given served in turn (the built one when none is given).
 */
export function lessonBenchArgs(argv, root) {
  const args = [...argv];
  const mb = numberOption(args, "--mb", 10);
  const rounds = numberOption(args, "--rounds", 3);
  return { mb, rounds, dists: args.length > 0 ? args : [join(root, "dist")] };
}

/** The machine's load averages, quoted beside every figure. */
export const loadNow = () => loadavg().map((v) => v.toFixed(2)).join(", ");

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

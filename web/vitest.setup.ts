// Runs before every front-end test file.
import { relative } from "node:path";
import { Worker } from "node:worker_threads";
import { afterAll, expect, inject, vi } from "vitest";

// A wait for an outcome ends only when the outcome would never come: vi.waitFor
// gives up after one second unless told otherwise, which a loaded machine can
// take for work of a few milliseconds.
const waitFor = vi.waitFor;
const kWaitLimitMs = 60_000;
vi.waitFor = (callback, options) =>
  waitFor(callback, typeof options === "number" ? options : { timeout: kWaitLimitMs, ...options });

// Each test file has a bound (vite.config.ts), kept by a thread of its own:
// a test that never yields holds this thread, and with it every timer. Past
// the bound the watchdog names the file and ends its worker, which fails the
// run, and the files after it still run. The file's last hook lets it go.
declare module "vitest" {
  export interface ProvidedContext {
    fileLimitMs: number;
  }
}
const kWatchdog = Symbol.for("vellora.testFileWatchdog");
const holder = globalThis as { [kWatchdog]?: Worker };
// A worker that runs one file after another ends the last one's watchdog,
// even where that file's hooks never ran.
void holder[kWatchdog]?.terminate();
const fileLimitMs = inject("fileLimitMs");
if (fileLimitMs > 0) {
  const file = relative(process.cwd(), expect.getState().testPath ?? "a test file");
  const watchdog = new Worker(
    `const { workerData } = require("node:worker_threads");
setTimeout(() => {
  require("node:fs").writeSync(2, "\\n FAIL " + workerData.file + ": did not end within " + workerData.limit + "ms; its worker was ended\\n");
  process.kill(process.pid, "SIGKILL");
}, workerData.limit);`,
    { eval: true, workerData: { file, limit: fileLimitMs } },
  );
  watchdog.unref();
  holder[kWatchdog] = watchdog;
  afterAll(async () => {
    await watchdog.terminate();
  });
}

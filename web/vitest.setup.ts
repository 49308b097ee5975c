// Runs before every front-end test file.
import { relative } from "node:path";
import { isMainThread, threadId, Worker } from "node:worker_threads";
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
// the bound the watchdog names the file and ends it, which fails the run,
// and the files after it still run. A file in a process of its own (the
// forks pool) ends with its process; a file on a thread of the run's own
// process (the threads pool) is ended by the run's main thread, which the
// watchdog asks on a channel (vite.config.ts), the way the pool ends a
// thread it is done with. The file's last hook lets it go.
declare module "vitest" {
  export interface ProvidedContext {
    fileLimitMs: number;
    watchdogChannel: string;
  }
}
const kWatchdog = Symbol.for("vellora.testFileWatchdog");
const holder = globalThis as { [kWatchdog]?: Worker };
// A worker that runs one file after another ends the last one's watchdog,
// even where that file's hooks never ran.
void holder[kWatchdog]?.terminate();
const file = relative(process.cwd(), expect.getState().testPath ?? "a test file");
const fileLimitMs = inject("fileLimitMs");
if (fileLimitMs > 0) {
  const watchdog = new Worker(
    `const { workerData } = require("node:worker_threads");
const say = (what) => require("node:fs").writeSync(2, "\\n FAIL " + workerData.file + ": did not end within " + workerData.limit + "ms; " + what + "\\n");
const fail = () => process.kill(process.pid, "SIGKILL");
setTimeout(() => {
  say(workerData.ownProcess ? "its worker was ended" : "its thread was ended");
  if (workerData.ownProcess) return fail();
  const channel = new BroadcastChannel(workerData.channel);
  channel.postMessage({ threadId: workerData.threadId, file: workerData.file, limit: workerData.limit });
  channel.close();
  // Never ended by the main thread: the whole run goes.
  setTimeout(() => {
    say("the run was ended");
    fail();
  }, 30_000);
}, workerData.limit);`,
    {
      eval: true,
      workerData: { file, limit: fileLimitMs, ownProcess: isMainThread, threadId, channel: inject("watchdogChannel") },
    },
  );
  watchdog.unref();
  holder[kWatchdog] = watchdog;
  afterAll(async () => {
    await watchdog.terminate();
  });
}

// An error thrown or a promise rejected after the file's last test fails
// the run only while the file still runs: once its worker is ended or given
// the next file, the error is lost. So the file's end waits, after its last
// test, until what its tests left waiting (timers, sockets, child programs)
// is done, up to a bound, and an error raised meanwhile fails the run under
// the file's name. An error later than the bound is still lost. The wait's
// own timer is the real one, whatever fake timers a test left installed.
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;
const kLeftWorkLimitMs = 10_000;
// A timer let go with `unref()` is not among the process's active resources,
// and its callback may still throw: each timer a test sets is kept, with the
// time it is due, until it has run or been cleared.
const timersDue = new Map<unknown, number>();
// Milliseconds of a clock no faked timers replace.
const now = () => Number(process.hrtime.bigint() / 1_000_000n);
const trackedSetTimeout = (callback: unknown, delay?: number, ...args: unknown[]) => {
  if (typeof callback !== "function") return realSetTimeout(callback as () => void, delay, ...args);
  const timer = realSetTimeout(
    (...given: unknown[]) => {
      timersDue.delete(timer);
      return callback(...given);
    },
    delay,
    ...args,
  );
  timersDue.set(timer, now() + Math.max(1, Number(delay) || 0));
  return timer;
};
// `util.promisify(setTimeout)` reads its promise form from the function.
for (const key of Reflect.ownKeys(realSetTimeout))
  if (!Object.hasOwn(trackedSetTimeout, key))
    Object.defineProperty(trackedSetTimeout, key, Object.getOwnPropertyDescriptor(realSetTimeout, key)!);
globalThis.setTimeout = trackedSetTimeout as typeof setTimeout;
globalThis.clearTimeout = ((timer?: Parameters<typeof clearTimeout>[0]) => {
  timersDue.delete(timer);
  realClearTimeout(timer);
}) as typeof clearTimeout;
const kPollMs = 20;
// A channel or a server left open ends on nothing of its own: a file may
// leave one, and waiting for it would only hold the run at the bound.
const kOpenEnded = new Set(["MessagePort", "TCPServerWrap", "PipeServerWrap"]);
const resourceCounts = () => {
  const counts = new Map<string, number>();
  for (const type of process.getActiveResourcesInfo())
    if (!kOpenEnded.has(type)) counts.set(type, (counts.get(type) ?? 0) + 1);
  return counts;
};
// What the worker itself keeps open (its channel to the run, its own timers).
const atStart = resourceCounts();
// A timer due past the wait's bound is not waited for.
const timerDueBy = (until: number) => [...timersDue.values()].some((due) => due <= until);
const workLeft = (until: number) =>
  [...resourceCounts()].some(([type, n]) => n > (atStart.get(type) ?? 0)) || timerDueBy(until);
afterAll(async () => {
  const until = now() + kLeftWorkLimitMs;
  // Counted in polls: a test may have left the clock faked too.
  for (let waited = 0; waited === 0 || (workLeft(until) && waited < kLeftWorkLimitMs); waited += kPollMs)
    await new Promise((ok) => realSetTimeout(ok, kPollMs));
}, kLeftWorkLimitMs * 6);

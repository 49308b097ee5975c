// Debian's Chromium driven over a bare DevTools pipe, for benchmarks whose
// pages make many requests. A Playwright page has the DevTools network domain
// switched on, and with it every request and its body is also reported to the
// driver, on the page's threads and the browser's; a teacher's window pays for
// none of that. Here only the page's own script runs (Runtime.evaluate), so a
// row that stores sixty pictures is timed as the app runs it.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Tabs taking turns must run at full speed whichever one is in front.
const FOREGROUND_ARGS = ["--disable-background-timer-throttling", "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows"];

/** Starts the browser; `args` and `path` are the ones the browser tests use. */
export async function launchPipeBrowser({ path, args }) {
  const profile = await mkdtemp(join(tmpdir(), "vellora-bench-profile-"));
  const child = spawn(path, [...args, ...FOREGROUND_ARGS, `--user-data-dir=${profile}`, "--remote-debugging-pipe", "about:blank"], {
    stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
  });
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  const waiting = new Map();
  const listeners = new Set();
  let received = "";
  let lastId = 0;
  fromBrowser.setEncoding("utf8");
  fromBrowser.on("data", (chunk) => {
    received += chunk;
    for (let end = received.indexOf("\0"); end >= 0; end = received.indexOf("\0")) {
      const message = JSON.parse(received.slice(0, end));
      received = received.slice(end + 1);
      if (message.id === undefined) listeners.forEach((listen) => listen(message));
      else waiting.get(message.id)?.(message);
      waiting.delete(message.id);
    }
  });
  const exited = new Promise((ok) => child.once("exit", ok));
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = ++lastId;
      waiting.set(id, (reply) => (reply.error ? reject(new Error(`${method}: ${reply.error.message}`)) : resolve(reply.result)));
      toBrowser.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });

  /** A new tab at `url`, with `initScript` (a function) run before the page's own scripts. */
  async function newPage(url, initScript) {
    const { targetId } = await send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
    await send("Page.enable", {}, sessionId);
    if (initScript) await send("Page.addScriptToEvaluateOnNewDocument", { source: `(${initScript})()` }, sessionId);
    const loaded = new Promise((ok) => {
      const listen = (m) => m.sessionId === sessionId && m.method === "Page.loadEventFired" && (listeners.delete(listen), ok());
      listeners.add(listen);
    });
    await send("Page.navigate", { url }, sessionId);
    await loaded;
    /** Runs `fn(arg)` in the page and answers its (awaited) value. */
    const evaluate = async (fn, arg) => {
      const expression = `(${fn})(${JSON.stringify(arg)})`;
      const { result, exceptionDetails } = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      return result.value;
    };
    return {
      evaluate,
      close: () => send("Target.closeTarget", { targetId }),
      bringToFront: () => send("Page.bringToFront", {}, sessionId),
      /** A DevTools command to this tab (a CPU profile, say). */
      send: (method, params = {}) => send(method, params, sessionId),
      /** Polls until `fn(arg)` is true in the page. */
      async waitFor(fn, arg, timeoutMs = 30_000) {
        const until = Date.now() + timeoutMs;
        while (!(await evaluate(fn, arg).catch(() => false))) {
          if (Date.now() > until) throw new Error(`timed out waiting for ${fn}`);
          await new Promise((ok) => setTimeout(ok, 50));
        }
      },
    };
  }

  /** Runs `run` under a trace of every process and thread; answers its value and the trace's events. */
  async function traced(categories, run) {
    const events = [];
    const collect = (m) => m.method === "Tracing.dataCollected" && events.push(...m.params.value);
    listeners.add(collect);
    const complete = new Promise((ok) => {
      const listen = (m) => m.method === "Tracing.tracingComplete" && (listeners.delete(listen), ok());
      listeners.add(listen);
    });
    await send("Tracing.start", { transferMode: "ReportEvents", traceConfig: { includedCategories: categories } });
    const value = await run();
    await send("Tracing.end");
    await complete;
    listeners.delete(collect);
    return { value, events };
  }

  return {
    newPage,
    traced,
    /** The browser's profile folder, which its processes' command lines name. */
    profile,
    async close() {
      await send("Browser.close").catch(() => {});
      await exited;
      await rm(profile, { recursive: true, force: true });
    },
  };
}

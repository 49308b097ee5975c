// One open of a notebook traced in Chromium (bench/lesson_open/run.mjs
// --trace): every task of the page's thread and of its workers between the
// click and the first page drawn, each named by what ran in it, the gaps
// where the page's thread waited, and when the reply's bytes came in.

const CATEGORIES = ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing", "v8.execute", "v8", "__metadata"];
const TASK = new Set(["ThreadControllerImpl::RunTask", "RunTask"]);

/**
 * Runs `run` with the page traced and its thread's script profiled; answers
 * its value, the trace's events and the CPU profile.
 */
export async function traced(context, page, run) {
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const complete = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Tracing.start", { traceConfig: { includedCategories: CATEGORIES }, transferMode: "ReportEvents" });
  await cdp.send("Profiler.start");
  let value;
  let profile;
  try {
    value = await run();
  } finally {
    ({ profile } = await cdp.send("Profiler.stop"));
    await cdp.send("Tracing.end");
    await complete;
    await cdp.detach();
  }
  return { value, events, profile };
}

const base = (url) => (url ? url.slice(url.lastIndexOf("/") + 1).replace(/\?.*$/, "") : "");

/** A short name for one trace event: what ran, with its script and line where it is a script. */
function label(e) {
  const d = e.args?.data ?? {};
  switch (e.name) {
    case "FunctionCall":
      return `${d.functionName || "(anonymous)"}@${base(d.url)}:${d.lineNumber ?? "?"}`;
    case "EventDispatch":
      return `event ${d.type}`;
    case "TimerFire":
      return "timer";
    case "FireAnimationFrame":
      return "animation frame";
    case "HandlePostMessage":
      return "message";
    case "EvaluateScript":
      return `script ${base(d.url)}`;
    case "v8.compile":
    case "v8.compileModule":
      return `compile ${base(d.url ?? e.args?.fileName)}`;
    case "ResourceReceivedData":
      return "bytes in";
    default:
      return e.name;
  }
}

// Events that only wrap others and name nothing of their own.
const WRAPPERS = new Set(["RunTask", "ThreadControllerImpl::RunTask", "ThreadPool_RunTask", "RunMicrotasks", "v8.run", "V8.Execute", "v8.callFunction", "v8.callModuleMethod"]);

/** The named work inside a task: the outermost events that name something, longest first. */
function insideOf(task, thread) {
  const end = task.ts + task.dur;
  const within = thread.filter((e) => e !== task && e.ts >= task.ts && e.ts + (e.dur ?? 0) <= end && !WRAPPERS.has(e.name));
  const outer = within.filter((e) => !within.some((o) => o !== e && o.ts <= e.ts && o.ts + o.dur >= e.ts + e.dur && (o.ts < e.ts || o.dur > e.dur)));
  const byName = new Map();
  for (const e of outer) byName.set(label(e), (byName.get(label(e)) ?? 0) + e.dur);
  // Inside those: style, layout, paint and collections, which the script set off.
  const kinds = new Map();
  for (const e of within) {
    if (/^(UpdateLayoutTree|Layout|Paint|PrePaint|Layerize|MinorGC|MajorGC|V8\.GC_.*|v8\.compile|CompileScript|ParseHTML)$/.test(e.name)) {
      kinds.set(e.name, (kinds.get(e.name) ?? 0) + e.dur);
    }
  }
  const list = (m, n) =>
    [...m]
      .sort((a, b) => b[1] - a[1])
      .filter(([, us]) => us >= 500)
      .slice(0, n)
      .map(([name, us]) => `${name} ${(us / 1000).toFixed(1)}`)
      .join(", ");
  return { named: list(byName, 4), kinds: list(kinds, 4) };
}

function threads(events) {
  const names = new Map();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name") names.set(`${e.pid}:${e.tid}`, e.args.name);
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== "X" || e.dur === undefined) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  return { names, byThread };
}

/**
 * Prints the tasks of the page's thread and its workers from the mark
 * `from` to the mark `to` (performance.mark in the page), in ms from `from`.
 */
export function printOpenTrace(events, from, to, { overMs = 2 } = {}) {
  const mark = (name) => events.find((e) => e.name === name && e.cat?.includes("user_timing"));
  const start = mark(from);
  const stop = mark(to);
  if (!start || !stop) {
    console.log(`  trace: the marks "${from}"/"${to}" are not in it`);
    return;
  }
  const t0 = start.ts;
  const t1 = stop.ts;
  const ms = (ts) => ((ts - t0) / 1000).toFixed(1);
  const { names, byThread } = threads(events);
  const main = `${start.pid}:${start.tid}`;
  const workers = [...byThread.keys()].filter((k) => k.startsWith(`${start.pid}:`) && /Worker/i.test(names.get(k) ?? ""));
  console.log(`  trace, ms from "${from}" to "${to}" (${ms(t1)} ms):`);
  for (const key of [main, ...workers]) {
    const thread = byThread.get(key) ?? [];
    const tasks = thread.filter((e) => TASK.has(e.name) && e.ts + e.dur > t0 && e.ts < t1).sort((a, b) => a.ts - b.ts);
    // Tasks nested in another task (a nested run loop) are the outer one's.
    const top = tasks.filter((e) => !tasks.some((o) => o !== e && o.ts <= e.ts && o.ts + o.dur >= e.ts + e.dur));
    const busy = top.reduce((sum, e) => sum + Math.min(e.ts + e.dur, t1) - Math.max(e.ts, t0), 0);
    console.log(`  ${key === main ? "page's thread" : names.get(key)}: ${top.length} tasks, busy ${(busy / 1000).toFixed(0)} ms of ${ms(t1)}`);
    let small = { n: 0, us: 0 };
    let last = t0;
    const flushSmall = () => {
      if (small.n > 0) console.log(`    ${small.n} tasks under ${overMs} ms: ${(small.us / 1000).toFixed(1)} ms`);
      small = { n: 0, us: 0 };
    };
    for (const task of top) {
      const gap = task.ts - last;
      if (gap >= 5000) {
        flushSmall();
        console.log(`    ${ms(last).padStart(7)}  waits ${(gap / 1000).toFixed(1)} ms`);
      }
      last = Math.max(last, task.ts + task.dur);
      if (task.dur < overMs * 1000) {
        small.n++;
        small.us += task.dur;
        continue;
      }
      flushSmall();
      const { named, kinds } = insideOf(task, thread);
      const own = task.tdur !== undefined ? ` (own ${(task.tdur / 1000).toFixed(1)})` : "";
      console.log(`    ${ms(task.ts).padStart(7)}  ${(task.dur / 1000).toFixed(1).padStart(6)} ms${own}: ${named}${kinds ? ` [${kinds}]` : ""}`);
    }
    flushSmall();
    if (t1 - last >= 5000) console.log(`    ${ms(last).padStart(7)}  waits ${((t1 - last) / 1000).toFixed(1)} ms`);
  }
  // The reply's road: when it was asked, answered and its bytes came in.
  const net = events.filter((e) => /^Resource(SendRequest|ReceiveResponse|Finish)$/.test(e.name) && e.ts >= t0 && e.ts <= t1);
  for (const e of net) {
    const url = e.args?.data?.url;
    console.log(`  network ${ms(e.ts).padStart(7)}: ${e.name}${url ? ` ${base(url)}` : ""}${e.args?.data?.encodedDataLength ? ` ${(e.args.data.encodedDataLength / 1e6).toFixed(2)} MB` : ""}`);
  }
}

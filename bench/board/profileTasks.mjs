// Names the long tasks of the page's thread: the tasks a trace records over
// a threshold, each with the functions a CPU profile of the same stretch
// found busiest in it (their own time).

/** The page's main thread: the renderer thread that ran the profiled script's rAF callbacks. */
function mainThread(events) {
  const counts = new Map();
  for (const e of events) {
    if (e.name === "FireAnimationFrame" || e.name === "FunctionCall") counts.set(`${e.pid}:${e.tid}`, (counts.get(`${e.pid}:${e.tid}`) ?? 0) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1])[0]?.[0];
}

/** Prints each task over `overMs` with the busiest functions in it. */
export function printLongTasks(profile, events, overMs, label) {
  const thread = mainThread(events);
  const tasks = events
    .filter((e) => e.ph === "X" && `${e.pid}:${e.tid}` === thread && (e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask") && e.dur / 1000 > overMs)
    .sort((a, b) => a.ts - b.ts);
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const name = (node) => `${node.callFrame.functionName || "(anonymous)"}:${node.callFrame.lineNumber + 1}`;
  // The pan's own stretch, where the page marked it.
  const mark = (name) => events.find((e) => e.name === name && e.cat?.includes("user_timing"))?.ts;
  const [from, to] = [mark("early pan from"), mark("early pan to")];
  console.log(`  ${label}: ${tasks.length} tasks over ${overMs} ms${from !== undefined && to !== undefined ? `; the pan from ${((from - profile.startTime) / 1000).toFixed(0)} to ${((to - profile.startTime) / 1000).toFixed(0)} ms` : ""}`);
  if (from !== undefined && to !== undefined) {
    // The thread's own time in each of the pan's tasks: on a busy machine a task's length is mostly time the thread waited for a core.
    const own = events
      .filter((e) => e.ph === "X" && `${e.pid}:${e.tid}` === thread && (e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask") && e.ts >= from && e.ts <= to && e.tdur !== undefined)
      .map((e) => e.tdur / 1000)
      .sort((a, b) => b - a);
    const total = own.reduce((a, b) => a + b, 0);
    console.log(`    the pan's tasks by the thread's own time: longest ${own.slice(0, 5).map((t) => t.toFixed(1)).join(", ")} ms; ${own.filter((t) => t > 50).length} over 50 ms; ${total.toFixed(0)} ms in all`);
  }
  for (const task of tasks) {
    const self = new Map();
    const total = new Map();
    let t = profile.startTime;
    for (let k = 0; k < profile.samples.length; k++) {
      t += profile.timeDeltas[k];
      if (t < task.ts || t > task.ts + task.dur) continue;
      const dt = profile.timeDeltas[k + 1] ?? 0;
      const node = byId.get(profile.samples[k]);
      self.set(name(node), (self.get(name(node)) ?? 0) + dt);
      const seen = new Set();
      for (let id = node.id; id !== undefined; id = parent.get(id)) {
        const n = name(byId.get(id));
        if (!seen.has(n)) total.set(n, (total.get(n) ?? 0) + dt);
        seen.add(n);
      }
    }
    const top = (m, k) => [...m].filter(([n]) => !n.startsWith("(root)")).sort((a, b) => b[1] - a[1]).slice(0, k).map(([n, us]) => `${n} ${(us / 1000).toFixed(1)}`).join(", ");
    console.log(`    at ${((task.ts - profile.startTime) / 1000).toFixed(0)} ms, ${(task.dur / 1000).toFixed(0)} ms${task.tdur !== undefined ? ` (own ${(task.tdur / 1000).toFixed(0)} ms)` : ""}; self: ${top(self, 6)}`);
    console.log(`      total: ${top(total, 12)}`);
    // Collections inside the task, outermost only: the profile files their time under the script that set them off.
    const gcs = events.filter((e) => e.ph === "X" && `${e.pid}:${e.tid}` === thread && /^(MinorGC|MajorGC|V8\.GC_MC_BACKGROUND|V8\.GCScavenger|V8\.GCIncrementalMarking|V8\.GCFinalizeMC|V8\.GCCompactor|V8\.GC_MARK_COMPACTOR|V8\.GC_SCAVENGER|V8\.GC_MC_INCREMENTAL|V8\.GC_MINOR_MARK_SWEEPER|V8\.ExternalMemoryPressure)$/.test(e.name) && e.ts >= task.ts && e.ts <= task.ts + task.dur);
    const outer = gcs.filter((e) => !gcs.some((o) => o !== e && o.ts <= e.ts && o.ts + o.dur >= e.ts + e.dur && (o.ts < e.ts || o.dur > e.dur)));
    if (outer.length > 0) console.log(`      collections: ${outer.map((e) => `${e.name} ${(e.dur / 1000).toFixed(1)}${e.args?.data?.reason ? ` (${e.args.data.reason})` : ""}`).join(", ")}`);
  }
}

/** Prints the functions that allocated most in a sampled heap profile, by bytes of their own allocations and with their callers. */
export function printAllocations(profile, label, top = 15) {
  const rows = [];
  const walk = (node, path) => {
    const here = `${node.callFrame.functionName || "(anonymous)"}:${node.callFrame.lineNumber + 1}`;
    const trail = [here, ...path];
    if (node.selfSize > 0) rows.push([node.selfSize, trail.slice(0, 4).join(" < ")]);
    for (const child of node.children ?? []) walk(child, trail);
  };
  walk(profile.head, []);
  const sum = rows.reduce((a, [b]) => a + b, 0);
  console.log(`  ${label}: ${(sum / 2 ** 20).toFixed(1)} MB sampled`);
  for (const [bytes, where] of rows.sort((a, b) => b[0] - a[0]).slice(0, top)) console.log(`    ${(bytes / 2 ** 20).toFixed(1)} MB  ${where}`);
}

/** Prints the functions a CPU profile found busiest over the whole of it, by their own time. */
export function printBusiest(profile, label, top = 14) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, k) => {
    const node = byId.get(id);
    const name = `${node.callFrame.functionName || "(anonymous)"}:${node.callFrame.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[k + 1] ?? 0));
  });
  const rows = [...self].filter(([n]) => !n.startsWith("(idle)") && !n.startsWith("(root)")).sort((a, b) => b[1] - a[1]).slice(0, top);
  console.log(`  ${label}, busiest by own time: ${rows.map(([n, us]) => `${n} ${(us / 1000).toFixed(1)}`).join(", ")}`);
}

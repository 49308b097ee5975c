// Memory of a browser's renderer processes (or WebKit's web processes), read from /proc: proportional
// set size (shared pages split among the processes sharing them) and
// anonymous memory, per process.
import { readdir, readFile } from "node:fs/promises";

async function readOr(path, fallback) {
  try {
    return await readFile(path, "utf8");
  } catch {
    return fallback;
  }
}

async function processes() {
  const out = [];
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readOr(`/proc/${name}/stat`, "");
    // The command's name is in parentheses and may hold spaces: the fields after it are split.
    const after = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (after.length < 2) continue;
    const cmdline = (await readOr(`/proc/${name}/cmdline`, "")).split("\0").join(" ");
    out.push({ pid: Number(name), ppid: Number(after[1]), cmdline });
  }
  return out;
}

/** Pids of the renderer processes descended from the browser whose command line holds `marker` (its profile folder). */
export async function rendererPids(marker) {
  const all = await processes();
  const byPid = new Map(all.map((p) => [p.pid, p]));
  const roots = new Set(all.filter((p) => p.cmdline.includes(marker) && !p.cmdline.includes("--type=")).map((p) => p.pid));
  const under = (p) => {
    for (let q = p; q; q = byPid.get(q.ppid)) if (roots.has(q.pid)) return true;
    return false;
  };
  return all.filter((p) => p.cmdline.includes("--type=renderer") && under(p)).map((p) => p.pid);
}

/** PSS and anonymous memory of a process in bytes; zero for one gone. */
export async function processMemory(pid) {
  const text = await readOr(`/proc/${pid}/smaps_rollup`, "");
  const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0) * 1024;
  return { pss: kb("Pss"), anonymous: kb("Anonymous") };
}

/** The largest renderer of the browser (the page's own where one page is open), by PSS. */
export async function pageRendererMemory(marker) {
  let best = { pid: 0, pss: 0, anonymous: 0 };
  for (const pid of await rendererPids(marker)) {
    const m = await processMemory(pid);
    if (m.pss > best.pss) best = { pid, ...m };
  }
  return best;
}

/** The largest WebKit web process descended from `root` (the page's own where one view is open), by PSS. */
export async function webProcessMemory(root) {
  const all = await processes();
  const byPid = new Map(all.map((p) => [p.pid, p]));
  const under = (p) => {
    for (let q = p; q; q = byPid.get(q.ppid)) if (q.pid === root) return true;
    return false;
  };
  let best = { pid: 0, pss: 0, anonymous: 0 };
  for (const p of all.filter((p) => p.cmdline.includes("WebKitWebProcess") && under(p))) {
    const m = await processMemory(p.pid);
    if (m.pss > best.pss) best = { pid: p.pid, ...m };
  }
  return best;
}

/** Samples `read` every `everyMs` until stopped; keeps the largest figure. */
export function peakSampler(read, everyMs = 100) {
  let peak = 0;
  let running = true;
  const loop = (async () => {
    while (running) {
      peak = Math.max(peak, await read());
      await new Promise((ok) => setTimeout(ok, everyMs));
    }
  })();
  return {
    async stop() {
      running = false;
      await loop;
      return peak;
    },
  };
}

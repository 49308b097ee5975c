// Runs a page script in the desktop window (BUILD_DIR/vellora-test-host
// under Xvfb, with a home of its own in a temporary folder) until the page
// says "vellora-bench: done", then closes the window as its close button
// would. Resolves to the page's "vellora-bench: " lines, that prefix cut.
// `started(pid)` is told the process under which the window runs (xvfb-run's), as soon as it starts;
// `screen` is Xvfb's screen (WIDTHxHEIGHTxDEPTH), `env` more of the window's environment.
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

export async function runPageScript(buildDir, script, { started, screen = "1600x1000x24", env: more = {} } = {}) {
  const out = await mkdtemp(join(tmpdir(), "vellora-bench-host-"));
  try {
    const pageScript = join(out, "page.js");
    await writeFile(pageScript, script);
    const home = join(out, "home");
    const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"), ...more };
    // Line by line: the page's console goes to the host's stdout, a file
    // here, which only a terminal has written out as each line comes.
    const inner = `script -qfc "$1 $2" /dev/null >"$3" 2>&1 & pid=$!
until grep -aq "vellora-bench: done" "$3" 2>/dev/null; do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
"$4" Vellora >/dev/null 2>&1
for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill $pid 2>/dev/null; wait $pid 2>/dev/null; exit 0`;
    const log = join(out, "out");
    const host = spawn(
      "xvfb-run",
      ["-a", "-s", `-screen 0 ${screen}`, "bash", "-c", inner, "inner", join(buildDir, "vellora-test-host"), pageScript, log, join(buildDir, "vellora-xclose")],
      { env, stdio: "inherit" },
    );
    started?.(host.pid);
    await new Promise((ok) => host.on("exit", ok));
    const lines = [];
    for (const line of (await readFile(log, "utf8").catch(() => "")).split("\n")) {
      const at = line.indexOf("vellora-bench: ");
      if (at >= 0) lines.push(line.slice(at + "vellora-bench: ".length).trim());
    }
    return { lines, done: lines.includes("done") };
  } finally {
    await rm(out, { recursive: true, force: true });
  }
}

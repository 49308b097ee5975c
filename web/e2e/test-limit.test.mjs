// The run's time limits: a browser test whose page never answers fails
// under its own name once the limit has passed, the tests after it still
// run, and the run ends failed, though the file leaves a timer running that
// would keep its process alive. So does each other shape of a test that
// never ends, and a file that never ends fails under the file's name. What
// a file started ends with it, at its limit too, also what left its process
// group or came from a worker thread, and its temporary files go; an error
// after its last test fails it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

const planted = `
import { after, before, it } from "node:test";
import { launchBrowser } from ${JSON.stringify(pathToFileURL(join(here, "browser.mjs")).href)};
setInterval(() => {}, 1000);
let browser;
let page;
// Hooks with a timeout of their own keep it: a browser takes longer to start
// than the test's short limit.
before(async () => {
  browser = await launchBrowser();
  page = await browser.context.newPage();
}, { timeout: 120000 });
after(async () => {
  await browser?.close();
}, { timeout: 120000 });
it("waits for a page that never answers", async () => {
  await page.evaluate(() => new Promise(() => {}));
});
it("runs after it", async () => {
  await page.evaluate(() => 1 + 1);
});
`;

/**
 * Runs run.mjs on `files` with `env` added; its exit code and output. A run
 * that outlives the test `t` (one that never ends) is ended with it.
 */
async function runFiles(t, files, env) {
  // A run of its own, not a test of this one's.
  const runEnv = { ...process.env, NO_COLOR: "1", ...env };
  delete runEnv.NODE_TEST_CONTEXT;
  const child = spawn(process.execPath, [join(here, "run.mjs"), ...files], { env: runEnv, detached: true });
  const end = () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // Already ended.
    }
  };
  t.signal.addEventListener("abort", end);
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  const code = await new Promise((ok) => child.on("close", ok));
  t.signal.removeEventListener("abort", end);
  return { code, out };
}

describe("a browser test that never ends", () => {
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "vellora-e2e-limit-"));
    await writeFile(join(dir, "never-ends.test.mjs"), planted);
  });
  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("fails under its own name at the limit, and the run goes on to its end", async (t) => {
    // The file as a whole has all the time it needs: the browser may be slow to start.
    const { code, out } = await runFiles(t, [join(dir, "never-ends.test.mjs")], {
      VELLORA_E2E_TEST_TIMEOUT_MS: "2000",
      VELLORA_E2E_FILE_TIMEOUT_MS: "600000",
    });
    assert.equal(code, 1, out);
    assert.match(out, /✖ waits for a page that never answers \([\d.]+ms\)\n\s+'test timed out after 2000ms'/, out);
    assert.match(out, /✔ runs after it/, out);
  });
});

// Each file below is a test that never ends in a shape the limit of a test
// taken from "node:test" by name would not reach, beside one that ends.
const coreModule = JSON.stringify(pathToFileURL(join(here, "core.mjs")).href);
const keepsRunning = "setInterval(() => {}, 1000);\n";
const otherShapes = {
  "default-import.test.mjs": `import test from "node:test";
${keepsRunning}test("waits taken from the default import", async () => {
  await new Promise(() => {});
});
test("ends taken from the default import", () => {});
`,
  "suite-waits.test.mjs": `import { describe, it } from "node:test";
${keepsRunning}describe("a suite whose body waits", async () => {
  await new Promise(() => {});
  it("is never reached", () => {});
});
describe("a suite beside it", () => {
  it("ends in a suite", () => {});
});
`,
  // The core's command run as the browser tests run it, by a core that never answers.
  "core-hangs.test.mjs": `import { it } from "node:test";
import { saveLessonThroughCore } from ${coreModule};
${keepsRunning}it("stores a notebook through a core that never answers", () => {
  saveLessonThroughCore(${JSON.stringify(join(tmpdir(), "vellora-e2e-never-written"))}, { id: "les_1" });
});
it("ends after the core's command", () => {});
`,
};
// Files that never end as a whole: each test's own limit is far wider than the file's.
const endlessFiles = {
  "waits-at-top.test.mjs": `import { it } from "node:test";
${keepsRunning}await new Promise(() => {});
it("is never reached", () => {});
`,
  "several-hung.test.mjs": `import { it } from "node:test";
${keepsRunning}for (const n of [1, 2, 3]) {
  it(\`hung test \${n}\`, async () => {
    await new Promise(() => {});
  });
}
`,
};

describe("other tests and files that never end", () => {
  let dir;
  const paths = (files) => Object.keys(files).map((name) => join(dir, name));
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "vellora-e2e-limit-"));
    for (const [name, text] of Object.entries({ ...otherShapes, ...endlessFiles })) await writeFile(join(dir, name), text);
    // A core whose command never ends; exec, so that killing it ends the wait.
    await writeFile(join(dir, "vellora-cli"), "#!/bin/sh\nexec sleep 600\n", { mode: 0o755 });
  });
  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("fails each under its own name at the test's limit, and the tests beside it still run", async (t) => {
    const { code, out } = await runFiles(t, paths(otherShapes), {
      VELLORA_E2E_TEST_TIMEOUT_MS: "2000",
      VELLORA_E2E_FILE_TIMEOUT_MS: "600000",
      VELLORA_CLI: join(dir, "vellora-cli"),
    });
    assert.equal(code, 1, out);
    assert.match(out, /✖ waits taken from the default import \([\d.]+ms\)\n\s+'test timed out after 2000ms'/, out);
    assert.match(out, /✖ a suite whose body waits \([\d.]+ms\)\n\s+Error: the suite's body did not end within 2000ms/, out);
    assert.match(
      out,
      /✖ stores a notebook through a core that never answers \([\d.]+ms\)\n\s+Error: \S+vellora-cli --data-dir \S+ invoke lesson_save .* did not end within 2000ms and was killed/,
      out,
    );
    for (const ended of ["ends taken from the default import", "ends in a suite", "ends after the core's command"]) {
      assert.match(out, new RegExp(`✔ ${ended}`), out);
    }
  });

  it("fails a file under its own name at the file's limit, and the run ends", async (t) => {
    const { code, out } = await runFiles(t, paths(endlessFiles), {
      VELLORA_E2E_TEST_TIMEOUT_MS: "600000",
      VELLORA_E2E_FILE_TIMEOUT_MS: "3000",
    });
    assert.equal(code, 1, out);
    for (const file of paths(endlessFiles)) {
      assert.match(out, new RegExp(`✖ ${file} \\([\\d.]+ms\\)\\n\\s+'test timed out after 3000ms'`), out);
    }
    assert.doesNotMatch(out, /✖ hung test/, out);
  });
});

/** Whether a process `pid` still runs (a zombie of a finished one does not). */
function runs(pid) {
  try {
    return !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

/** Whether a running process names one of `profiles` on its command line. */
function chromiumOf(profiles) {
  return readdirSync("/proc")
    .filter((pid) => /^\d+$/.test(pid) && runs(pid))
    .some((pid) => {
      try {
        const line = readFileSync(`/proc/${pid}/cmdline`, "utf8");
        return profiles.some((p) => line.includes(p));
      } catch {
        return false;
      }
    });
}

/** Waits until `done()` holds; a generous limit only catches what never ends. */
async function until(done, what) {
  for (const start = Date.now(); !done(); await new Promise((ok) => setTimeout(ok, 100))) {
    if (Date.now() - start > 60_000) assert.fail(`${what} after a minute`);
  }
}

describe("what a file leaves after its last test", () => {
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "vellora-e2e-limit-"));
  });
  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  // name → the file's text, each beside a test that passes.
  const late = {
    "late-throw.test.mjs": `it("ends before its error", () => {
  setTimeout(() => { throw new Error("thrown after the last test"); }, 10);
});`,
    "late-reject.test.mjs": `it("ends before its rejection", () => {
  setTimeout(() => Promise.reject(new Error("rejected after the last test")), 10);
});`,
    "late-child.test.mjs": `import { spawn } from "node:child_process";
it("starts a program it never waits for", () => {
  spawn("sleep", ["600"], { stdio: "ignore" }).once("exit", () => { throw new Error("its program ended"); });
});`,
  };

  it("fails the file under its name for an error after its last test", async (t) => {
    const paths = [];
    for (const [name, text] of Object.entries(late)) {
      paths.push(join(dir, name));
      await writeFile(join(dir, name), `import { it } from "node:test";\n${text}\nit("passes beside it", () => {});\n`);
    }
    const { code, out } = await runFiles(t, paths, { VELLORA_E2E_TEST_TIMEOUT_MS: "600000" });
    assert.equal(code, 1, out);
    for (const [path, error] of [
      [paths[0], "thrown after the last test"],
      [paths[1], "rejected after the last test"],
      [paths[2], "its program ended"],
    ]) {
      assert.match(out, new RegExp(`✖ ${path}: an error came after its last test: Error: ${error}`), out);
      assert.match(out, new RegExp(`✖ ${path} \\([\\d.]+ms\\)\\n\\s+'test failed'`), out);
    }
  });

  it("ends every program the file started and removes the browser's profile and every temporary file, at its end and at its limit", async (t) => {
    const started = join(dir, "started");
    // Beside the test's folder, not in it: a socket's path is short.
    const temporary = await mkdtemp(join(tmpdir(), "t-"));
    t.after(() => rm(temporary, { recursive: true, force: true }));
    const starts = (at) => `import { spawn } from "node:child_process";
import { appendFileSync } from "node:fs";
import { it } from "node:test";
import { Worker } from "node:worker_threads";
import { launchBrowser } from ${JSON.stringify(pathToFileURL(join(here, "browser.mjs")).href)};
// A program never waited for, with a program of its own (a core's helper).
const program = spawn("sh", ["-c", "sleep 600 & echo $!; wait"], { stdio: ["ignore", "pipe", "ignore"] });
const helper = await new Promise((ok) => program.stdout.once("data", (d) => ok(String(d).trim())));
// A shell that puts a program in a job, and so in a process group, of its own, and ends.
const shell = spawn("bash", ["-c", "set -m; sleep 600 & echo $!"], { stdio: ["ignore", "pipe", "ignore"] });
const job = await new Promise((ok) => shell.stdout.once("data", (d) => ok(String(d).trim())));
// A program started from a worker thread.
const fromThread = await new Promise((ok) =>
  new Worker(
    'require("node:worker_threads").parentPort.postMessage(require("node:child_process").spawn("sleep", ["600"], { stdio: "ignore" }).pid);',
    { eval: true },
  ).once("message", ok),
);
appendFileSync(${JSON.stringify(started)}, \`pid \${program.pid}\\npid \${helper}\\npid \${job}\\npid \${fromThread}\\n\`);
const browser = await launchBrowser();
appendFileSync(${JSON.stringify(started)}, \`profile \${browser.profile}\\n\`);
const page = await browser.context.newPage();
await page.setContent("<p>Trang thử</p>");
${at}`;
    const files = {
      "leaves-programs.test.mjs": starts('it("passes and closes nothing", () => {});'),
      "hangs-with-programs.test.mjs": starts('await new Promise(() => {});\nit("is never reached", () => {});'),
    };
    for (const [name, text] of Object.entries(files)) await writeFile(join(dir, name), text);
    const { code, out } = await runFiles(t, Object.keys(files).map((name) => join(dir, name)), {
      VELLORA_E2E_TEST_TIMEOUT_MS: "600000",
      // Time to start a browser on a busy machine, then the file waits for ever.
      VELLORA_E2E_FILE_TIMEOUT_MS: "120000",
      TMPDIR: temporary,
    });
    assert.equal(code, 1, out);
    assert.match(out, /✔ passes and closes nothing/, out);
    assert.match(out, /✖ \S+hangs-with-programs\.test\.mjs \([\d.]+ms\)\n\s+'test timed out after 120000ms'/, out);
    const lines = readFileSync(started, "utf8").trim().split("\n");
    const profiles = lines.filter((l) => l.startsWith("profile ")).map((l) => l.slice(8));
    assert.equal(profiles.length, 2, lines.join("\n"));
    const pids = lines.filter((l) => l.startsWith("pid ")).map((l) => Number(l.slice(4)));
    assert.equal(pids.length, 8, lines.join("\n"));
    await until(() => pids.every((pid) => !runs(pid)), `programs the files started still run (${pids.filter(runs)})`);
    await until(() => !profiles.some(existsSync), `profiles left behind: ${profiles.filter(existsSync)}`);
    // Chromium's processes are told by their profile.
    await until(() => !chromiumOf(profiles), "the browsers still run");
    await until(() => readdirSync(temporary).length === 0, `temporary files left behind: ${readdirSync(temporary)}`);
  });
});

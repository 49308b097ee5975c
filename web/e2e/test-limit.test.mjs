// The run's time limits: a browser test whose page never answers fails
// under its own name once the limit has passed, the tests after it still
// run, and the run ends failed, though the file leaves a timer running that
// would keep its process alive. So does each other shape of a test that
// never ends, and a file that never ends fails under the file's name.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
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

// The run's time limit on each browser test: a test whose page never
// answers fails under its own name once the limit has passed, the tests
// after it still run, and the run ends failed, though the file leaves a
// timer running that would keep its process alive.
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

describe("a browser test that never ends", () => {
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "vellora-e2e-limit-"));
    await writeFile(join(dir, "never-ends.test.mjs"), planted);
  });
  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("fails under its own name at the limit, and the run goes on to its end", async () => {
    // A run of its own, not a test of this one's.
    const env = { ...process.env, VELLORA_E2E_TEST_TIMEOUT_MS: "2000", NO_COLOR: "1" };
    delete env.NODE_TEST_CONTEXT;
    const child = spawn(process.execPath, [join(here, "run.mjs"), join(dir, "never-ends.test.mjs")], { env });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    const code = await new Promise((ok) => child.on("close", ok));
    assert.equal(code, 1, out);
    assert.match(out, /✖ waits for a page that never answers \([\d.]+ms\)\n\s+'test timed out after 2000ms'/, out);
    assert.match(out, /✔ runs after it/, out);
  });
});

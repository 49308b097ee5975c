// Serves the built page from ../dist on 127.0.0.1 and runs every e2e test
// file (or those named on the command line) against it with Node's test runner.
//
// Each test, hook, suite body and synchronous child program has a time limit
// (testLimit.mjs), VELLORA_E2E_TEST_TIMEOUT_MS or kTestLimitMs: one that
// passes it fails under its own name, and its file's process ends once its
// tests have, whatever the test left open. Each file as a whole has a limit
// too, VELLORA_E2E_FILE_TIMEOUT_MS or kFileLimitTests of the tests' limit:
// a file that waits outside any test, or whose tests each wait their whole
// limit, fails under the file's name once it has passed, and the run goes on.
// What a file started (a core served, a browser and its profile, any other
// program) ends with it, at its limit too, and an error thrown or rejected
// after its last test fails it under its name (fileEnd.mjs).
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startStaticServer } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "..", "dist");
if (!existsSync(join(dist, "index.html"))) {
  console.error(`e2e: ${dist}/index.html is missing; run "npm run build" first`);
  process.exit(1);
}

// The slowest test took 138 s in a whole run on a machine loaded about seven
// times over its cores (the run took 63 minutes), far slower than a two-core
// runner with nothing else to do; the limit leaves twice that.
const kTestLimitMs = 300_000;
// A file of several tests that each wait their whole limit for the same
// stuck page ends after this many of them, not after all. A file that
// passes stays far below it: the whole run on that loaded machine, every
// file two at a time, took 63 minutes.
const kFileLimitTests = 3;

const server = await startStaticServer(dist);
// Names on the command line (e.g. "formulas") run only the files they name;
// a path to a test file runs that file.
const only = process.argv.slice(2);
const paths = only.filter((o) => o.endsWith(".test.mjs") && existsSync(o)).map((o) => resolve(o));
const names = only.filter((o) => !paths.includes(resolve(o)));
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs") && (only.length === 0 || names.some((o) => f.startsWith(o))))
  .map((f) => join(here, f));
const limit = Number(process.env.VELLORA_E2E_TEST_TIMEOUT_MS) || kTestLimitMs;
const fileLimit = Number(process.env.VELLORA_E2E_FILE_TIMEOUT_MS) || kFileLimitTests * limit;
const child = spawn(
  process.execPath,
  [
    "--import",
    pathToFileURL(join(here, "testLimit.mjs")).href,
    "--test",
    "--test-force-exit",
    `--test-timeout=${fileLimit}`,
    "--test-reporter=spec",
    "--test-concurrency=2",
    ...files,
    ...paths,
  ],
  { stdio: "inherit", env: { ...process.env, VELLORA_E2E_URL: server.url, VELLORA_E2E_TEST_TIMEOUT_MS: String(limit) } },
);
const code = await new Promise((ok) => child.on("exit", (c) => ok(c ?? 1)));
await server.close();
process.exit(code);

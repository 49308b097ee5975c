// Serves the built page from ../dist on 127.0.0.1 and runs every e2e test
// file (or those named on the command line) against it with Node's test runner.
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startStaticServer } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "..", "dist");
if (!existsSync(join(dist, "index.html"))) {
  console.error(`e2e: ${dist}/index.html is missing; run "npm run build" first`);
  process.exit(1);
}

const server = await startStaticServer(dist);
// Names on the command line (e.g. "formulas") run only the files they name.
const only = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs") && (only.length === 0 || only.some((o) => f.startsWith(o))))
  .map((f) => join(here, f));
const child = spawn(process.execPath, ["--test", "--test-reporter=spec", "--test-concurrency=2", ...files], {
  stdio: "inherit",
  env: { ...process.env, VELLORA_E2E_URL: server.url },
});
const code = await new Promise((ok) => child.on("exit", (c) => ok(c ?? 1)));
await server.close();
process.exit(code);

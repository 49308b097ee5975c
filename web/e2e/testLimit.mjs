// Loaded by run.mjs into every test file's process before the file: gives
// each test, hook and suite body that sets no time limit of its own the
// limit in VELLORA_E2E_TEST_TIMEOUT_MS, so that one that never ends (a page
// that never answers, a pool that forgets a waiter) fails under its own name
// instead of holding up the whole run. The runner's own --test-timeout
// cannot do this: it limits each file as a whole, and a file it stops is
// reported without the test that was running (run.mjs gives it a wider
// limit, for what waits outside any test).
//
// Every import of "node:test" is sent to limitedTest.mjs, which adds the
// limits. A child program run synchronously holds the file's process: no
// test limit can end it, so each such call that sets no timeout of its own
// gets the same limit, and is killed at it.
import { createRequire, register, syncBuiltinESMExports } from "node:module";
import { endWithTheFile } from "./fileEnd.mjs";

const require = createRequire(import.meta.url);
const limit = Number(process.env.VELLORA_E2E_TEST_TIMEOUT_MS);

// In a test file's process (not the runner's, which starts them): what it
// starts ends with it, and an error after its last test fails it.
if (process.env.NODE_TEST_CONTEXT === "child-v8") endWithTheFile(process.argv[1]);

if (limit > 0) {
  register("./testLimitHooks.mjs", import.meta.url);

  const children = require("node:child_process");
  // execFileSync(file, [args], [options]), spawnSync likewise; execSync(command, [options]).
  const optionsAt = (args) => (Array.isArray(args[1]) ? 2 : 1);
  for (const name of ["execFileSync", "spawnSync", "execSync"]) {
    const run = children[name];
    children[name] = (...args) => {
      const at = name === "execSync" ? 1 : optionsAt(args);
      const given = args[at] ?? {};
      if (given.timeout !== undefined) return run(...args);
      args[at] = { killSignal: "SIGKILL", ...given, timeout: limit };
      try {
        return run(...args);
      } catch (error) {
        if (error?.code !== "ETIMEDOUT") throw error;
        const command = [args[0], ...(Array.isArray(args[1]) ? args[1] : [])].join(" ");
        throw new Error(`${command} did not end within ${limit}ms and was killed`);
      }
    };
  }
  syncBuiltinESMExports();
}

// Loaded by run.mjs into every test file's process before the file: gives
// each test and each hook that sets no timeout of its own the limit in
// VELLORA_E2E_TEST_TIMEOUT_MS, so that a test that never ends (a page that
// never answers, a pool that forgets a waiter) fails under its own name
// instead of holding up the whole run. The runner's own --test-timeout
// cannot do this: it limits each file as a whole, and a file it stops is
// reported without the test that was running. (The runner takes a test's
// place in its file from whoever called it, here the wrapper below, so a
// failure's "test at" line names this file; its name and stack are the
// test's own.)
import { createRequire, syncBuiltinESMExports } from "node:module";

const require = createRequire(import.meta.url);
const nodeTest = require("node:test");
const limit = Number(process.env.VELLORA_E2E_TEST_TIMEOUT_MS);

// `run` with the limit put into its options, found at `optionsAt(args)`.
const withLimit = (run, optionsAt) =>
  Object.assign((...args) => {
    const at = optionsAt(args);
    const given = args[at];
    if (given === undefined || typeof given === "function") args.splice(at, 0, { timeout: limit });
    else if (given.timeout === undefined) args[at] = { ...given, timeout: limit };
    return run(...args);
  }, run);

if (limit > 0) {
  // it([name], [options], [fn]); a suite (describe) is left alone, since a
  // limit of its own would hold all of its tests together.
  const testOptionsAt = (args) => (typeof args[0] === "string" ? 1 : 0);
  for (const name of ["it", "test"]) nodeTest[name] = withLimit(nodeTest[name], testOptionsAt);
  // before(fn, [options]) and the others.
  for (const name of ["before", "after", "beforeEach", "afterEach"]) nodeTest[name] = withLimit(nodeTest[name], () => 1);
  syncBuiltinESMExports();
}

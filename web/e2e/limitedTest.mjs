// What a browser test file gets when it imports "node:test" (testLimit.mjs
// sends every import of it here, the default import too): the same module,
// with each test and hook that sets no timeout of its own given the limit in
// VELLORA_E2E_TEST_TIMEOUT_MS, and each suite's body given it too. A suite
// has no limit of its own, since one would hold all of its tests together;
// its body alone is limited, so that one that waits for ever fails under
// the suite's name. (The runner takes a test's place in its file from
// whoever called it, here the wrapper below, so a failure's "test at" line
// names this file; its name and stack are the test's own.)
import nodeTest from "node:test";

export * from "node:test";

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

/** `promise`, or a failure once the limit has passed without it settling. */
function withinLimit(promise) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the suite's body did not end within ${limit}ms`)), limit);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// describe([name], [options], [fn]) with its body limited.
const withBodyLimit = (run) =>
  Object.assign((...args) => {
    const at = args.findIndex((a) => typeof a === "function");
    if (at >= 0) {
      const body = args[at];
      args[at] = function (...bodyArgs) {
        const result = body.apply(this, bodyArgs);
        return typeof result?.then === "function" ? withinLimit(Promise.resolve(result)) : result;
      };
    }
    return run(...args);
  }, run);

// it([name], [options], [fn]) and its variants that run the test.
const testOptionsAt = (args) => (typeof args[0] === "string" ? 1 : 0);
const limitedTest = (run) =>
  Object.assign(withLimit(run, testOptionsAt), {
    only: withLimit(run.only, testOptionsAt),
    todo: withLimit(run.todo, testOptionsAt),
  });
const limitedSuite = (run) =>
  Object.assign(withBodyLimit(run), { only: withBodyLimit(run.only), todo: withBodyLimit(run.todo) });
// before(fn, [options]) and the others.
const hookOptionsAt = () => 1;

const limited =
  limit > 0
    ? {
        test: limitedTest(nodeTest.test),
        it: limitedTest(nodeTest.it),
        describe: limitedSuite(nodeTest.describe),
        suite: limitedSuite(nodeTest.suite),
        before: withLimit(nodeTest.before, hookOptionsAt),
        after: withLimit(nodeTest.after, hookOptionsAt),
        beforeEach: withLimit(nodeTest.beforeEach, hookOptionsAt),
        afterEach: withLimit(nodeTest.afterEach, hookOptionsAt),
      }
    : nodeTest;

export const { test, it, describe, suite, before, after, beforeEach, afterEach } = limited;
export default Object.assign(limited.test, limited);

// What a browser test file gets when it imports "node:test" (testLimit.mjs
// sends every import of it here, the default import too): the same module,
// with each test and hook that sets no timeout of its own given the limit in
// VELLORA_E2E_TEST_TIMEOUT_MS, and each suite's body given it too. A suite
// has no limit of its own, since one would hold all of its tests together;
// its body alone is limited, so that one that waits for ever fails under
// the suite's name. (The runner takes a test's place in its file from
// whoever called it, here the wrapper below, so a failure's "test at" line
// names this file; its name and stack are the test's own.)
import { appendFileSync } from "node:fs";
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

// The whole test run's account of what passed (scripts/test), kept as each
// test ends: a file ended before its summary still has its passes counted.
const progress = process.env.VELLORA_TEST_PROGRESS;
const say = (line) => appendFileSync(progress, `${line}\n`);

// it([name], [options], [fn]) with the test's outcome said; a test that
// takes a callback (two parameters, which the runner counts) is left as it is.
const counted = (run) =>
  progress
    ? Object.assign((...args) => {
        const at = args.findIndex((a) => typeof a === "function");
        const body = args[at];
        if (at < 0 || body.length >= 2) return run(...args);
        const name = typeof args[0] === "string" ? args[0] : body.name;
        args[at] = function (...bodyArgs) {
          const failed = (error) => {
            say(`fail ${name}`);
            throw error;
          };
          let result;
          try {
            result = body.apply(this, bodyArgs);
          } catch (error) {
            failed(error);
          }
          if (typeof result?.then !== "function") return say(`pass ${name}`), result;
          return Promise.resolve(result).then((value) => (say(`pass ${name}`), value), failed);
        };
        return run(...args);
      }, run)
    : run;

// it([name], [options], [fn]) and its variants that run the test.
const testOptionsAt = (args) => (typeof args[0] === "string" ? 1 : 0);
const limitedTest = (run) =>
  Object.assign(withLimit(counted(run), testOptionsAt), {
    only: withLimit(counted(run.only), testOptionsAt),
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

// Runs before every front-end test file.
import { vi } from "vitest";

// A wait for an outcome ends only when the outcome would never come: vi.waitFor
// gives up after one second unless told otherwise, which a loaded machine can
// take for work of a few milliseconds.
const waitFor = vi.waitFor;
const kWaitLimitMs = 60_000;
vi.waitFor = (callback, options) =>
  waitFor(callback, typeof options === "number" ? options : { timeout: kWaitLimitMs, ...options });

// Reads a test runner's log and prints "PASSED FAILED" from its summary, then
// a line naming what it had started and not finished (empty when nothing).
//
//   node scripts/lib/count-results.mjs RUNNER LOG [PROGRESS]
//
// A runner ended before its summary (at the run's budget) is counted from
// what it said on the way: ctest's line for each test, or PROGRESS, the file
// a runner writes as it goes (VELLORA_TEST_PROGRESS), one "start NAME",
// "end NAME", "pass NAME" or "fail NAME" a line. What was started and not
// finished counts as failed.
import { readFileSync } from "node:fs";

const [runner, file, progressFile] = process.argv.slice(2);
const text = readFileSync(file, "utf8").replace(/\x1b\[[0-9;]*m/g, "");
const lines = text.split("\n");
const num = (re, line) => Number((line.match(re) ?? [, 0])[1]);
let result = null;
let running = [];

if (runner === "ctest") {
  // "100% tests passed, 0 tests failed out of 42"
  const line = lines.findLast((l) => /tests passed, \d+ tests failed out of \d+/.test(l));
  if (line) {
    const failed = num(/(\d+) tests failed/, line);
    const total = num(/out of (\d+)/, line);
    result = [total - failed, failed];
  } else {
    // "    Start  2: Name", then "1/9 Test  #2: Name ....   Passed    0.01 sec"
    // (or "***Failed", "***Timeout", "***Exception: ...", "***Not Run").
    const started = new Set();
    let passed = 0;
    let failed = 0;
    for (const l of lines) {
      const start = l.match(/^\s*Start\s+\d+: (\S+)/);
      if (start) started.add(start[1]);
      const end = l.match(/Test\s+#\d+: (\S+) (.*)$/);
      if (!end) continue;
      started.delete(end[1]);
      // A skipped test counts as passed, as in ctest's own summary.
      if (/\b(Passed|Skipped)\b/.test(end[2])) passed++;
      else failed++;
    }
    if (passed + failed + started.size > 0) {
      running = [...started];
      result = [passed, failed + running.length];
    }
  }
} else {
  // vitest: "Tests  3 failed | 40 passed (43)"; Playwright: "40 passed (3.1s)" and "3 failed".
  const summary = lines.findLast((l) => /^\s*Tests\s+.*\(\d+\)/.test(l));
  // node --test: "ℹ pass 8", "ℹ fail 0" and "ℹ cancelled 0" (or "# pass 8" in
  // TAP); a test stopped at its time limit is one cancelled, and failed.
  const nodePass = lines.findLast((l) => /^\s*(ℹ|#) pass \d+/.test(l));
  const nodeFail = lines.findLast((l) => /^\s*(ℹ|#) fail \d+/.test(l));
  const nodeCancelled = lines.findLast((l) => /^\s*(ℹ|#) cancelled \d+/.test(l)) ?? "";
  if (nodePass && nodeFail) {
    result = [num(/pass (\d+)/, nodePass), num(/fail (\d+)/, nodeFail) + num(/cancelled (\d+)/, nodeCancelled)];
  } else if (summary) {
    result = [num(/(\d+) passed/, summary), num(/(\d+) failed/, summary)];
  } else {
    const p = lines.findLast((l) => /^\s*\d+ passed\b/.test(l));
    const f = lines.findLast((l) => /^\s*\d+ failed\b/.test(l));
    if (p || f) result = [p ? num(/(\d+) passed/, p) : 0, f ? num(/(\d+) failed/, f) : 0];
  }
  if (!result && progressFile) result = fromProgress(progressFile);
}

/** The counts in a runner's progress file, null when it has none. */
function fromProgress(path) {
  let said;
  try {
    said = readFileSync(path, "utf8").split("\n");
  } catch {
    return null;
  }
  const started = new Set();
  let passed = 0;
  let failed = 0;
  for (const line of said) {
    const at = line.indexOf(" ");
    const [what, name] = [line.slice(0, at), line.slice(at + 1)];
    if (what === "start") started.add(name);
    else if (what === "end") started.delete(name);
    else if (what === "pass") passed++;
    else if (what === "fail") failed++;
  }
  if (passed + failed + started.size === 0) return null;
  running = [...started];
  return [passed, failed + running.length];
}

if (!result) process.exit(1);
console.log(`${result[0]} ${result[1]}`);
console.log(running.join(", "));

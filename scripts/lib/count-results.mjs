// Reads a test runner's log and prints "PASSED FAILED" from its summary.
import { readFileSync } from "node:fs";

const [runner, file] = process.argv.slice(2);
const text = readFileSync(file, "utf8").replace(/\x1b\[[0-9;]*m/g, "");
const lines = text.split("\n");
const num = (re, line) => Number((line.match(re) ?? [, 0])[1]);
let result = null;

if (runner === "ctest") {
  // "100% tests passed, 0 tests failed out of 42"
  const line = lines.findLast((l) => /tests passed, \d+ tests failed out of \d+/.test(l));
  if (line) {
    const failed = num(/(\d+) tests failed/, line);
    const total = num(/out of (\d+)/, line);
    result = [total - failed, failed];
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
}

if (!result) process.exit(1);
console.log(`${result[0]} ${result[1]}`);

#!/usr/bin/env bash
# The front end's test run (vitest, as `npm run test` runs it) on planted
# test files that never give their thread back: a test that spins, a loop
# that awaits only settled promises (a reader whose end is never reached), a
# file that spins while it is loaded. vitest's own time limits are timers on
# that very thread and never fire; each file's bound still ends its worker,
# names the file, and fails the run, and the file beside them still passes.
# The bound follows the test limit the run was given (three of them). An
# error thrown, or a promise rejected, a while after a file's last test
# fails the run under the file's name, a timer's let go with unref() too. All of it holds in both of vitest's
# pools: each file in a process of its own (forks, the default), or on a
# thread of the run's own process (threads), where the bound ends only the
# file's thread and the run still ends with its count.
set -uo pipefail
source "$(dirname "$0")/sandbox.sh"
web=$repo/web
[[ -d $web/node_modules/vitest ]] || { echo "vitest_test: install the front end's packages first (scripts/setup)"; exit 1; }

mkdir -p "$sandbox/src"
cat >"$sandbox/src/spins.test.ts" <<'TS'
import { it } from "vitest";
it("spins", () => {
  for (;;) {
    // Never yields.
  }
});
TS
cat >"$sandbox/src/awaits-settled.test.ts" <<'TS'
import { it } from "vitest";
it("reads parts that never end", async () => {
  const read = () => Promise.resolve(new Uint8Array(4));
  for (;;) await read();
});
TS
cat >"$sandbox/src/spins-on-load.test.ts" <<'TS'
import { it } from "vitest";
for (;;) {
  // Never yields.
}
it("is never reached", () => {});
TS
cat >"$sandbox/src/ends.test.ts" <<'TS'
import { expect, it } from "vitest";
it("ends beside them", () => {
  expect(1 + 1).toBe(2);
});
TS

cat >"$sandbox/src/throws-late.test.ts" <<'TS'
import { expect, it } from "vitest";
it("passes, and throws later", () => {
  setTimeout(() => {
    throw new Error("thrown after the last test");
  }, 1500);
  expect(1).toBe(1);
});
TS
cat >"$sandbox/src/rejects-late.test.ts" <<'TS'
import { expect, it } from "vitest";
it("passes, and a promise rejects later", () => {
  void new Promise((_, reject) => setTimeout(() => reject(new Error("rejected after the last test")), 1500));
  expect(1).toBe(1);
});
TS

cat >"$sandbox/src/throws-late-unref.test.ts" <<'TS'
import { expect, it } from "vitest";
it("passes, and a timer let go throws later", () => {
  setTimeout(() => {
    throw new Error("thrown by a timer let go after the last test");
  }, 3000).unref();
  expect(1).toBe(1);
});
TS

for pool in forks threads; do
  # The run's own watchdog is far past the bound: only a run the bound does
  # not end reaches it.
  (cd "$web" && NO_COLOR=1 timeout -s KILL 600 npx vitest run --dir "$sandbox" --testTimeout 1500 --pool "$pool" \
    >"$sandbox/out" 2>&1)
  status=$?
  cat "$sandbox/out"
  check "$pool: the run ends on its own" [ "$status" != 137 ]
  check "$pool: the run fails" [ "$status" != 0 ]
  check "$pool: the run ends with its count" grep -qE "^ +Tests +.*\([0-9]+\)" "$sandbox/out"
  for file in spins awaits-settled spins-on-load; do
    check "$pool: $file.test.ts is named at its bound, three test limits" \
      grep -qE "FAIL \S*src/$file\.test\.ts: did not end within 4500ms" "$sandbox/out"
  done
  check "$pool: the file beside them passes" grep -qE "✓ \S*src/ends\.test\.ts" "$sandbox/out"
  for late in "throws-late thrown" "rejects-late rejected" "throws-late-unref thrown by a timer let go"; do
    read -r file what <<<"$late"
    check "$pool: an error $what after the last test of $file.test.ts is told, under its name" \
      bash -c 'grep -q "Error: $1 after the last test" "$3" && grep -qE "originated in \"\S*src/$2\.test\.ts\"" "$3"' \
      _ "$what" "$file" "$sandbox/out"
  done
done
finish

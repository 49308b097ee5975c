#!/usr/bin/env bash
# The test run's budget (VELLORA_TEST_BUDGET_SECONDS) against a hang planted
# in each of its suites in turn, one run each, side by side: the core tests
# (a fake ctest), the front end's logic tests (vitest itself, on planted test
# files), its browser tests (their own runner, on planted test files) and a
# window check (tests/desktop/lib.sh, under a real X server). Every suite
# leaves a file in its temporary folder and a program that left its process
# group. Each run ends inside its budget, names what hung (the core test, the
# test file, the window check), still counts what passed before the hang,
# and leaves no program of its own running and nothing in its temporary
# folder. Then Ctrl+C on a window check ends its X server and everything it
# started.
#
#   tests/scripts/test_budget_test.sh
set -uo pipefail
source "$(dirname "$0")/sandbox.sh"
web=$repo/web
[[ -d $web/node_modules/vitest ]] || { echo "test_budget_test: install the front end's packages first (scripts/setup)"; exit 1; }
[[ -f $repo/dist/index.html ]] || { echo "test_budget_test: build the front end first (scripts/build)"; exit 1; }

tree=$sandbox/tree
mkdir -p "$tree/scripts/lib" "$tree/tests/desktop" "$tree/web" "$tree/build"
cp "$repo/scripts/test" "$tree/scripts/"
cp "$repo/scripts/lib/"{bounded,count-results.mjs} "$tree/scripts/lib/"
cp "$repo/tests/desktop/lib.sh" "$tree/tests/desktop/"
echo '{"name": "web", "scripts": {"test": "vitest run", "e2e": "node e2e/run.mjs"}}' >"$tree/web/package.json"
export REPO=$repo PLANTED=$sandbox/planted

# What every suite does besides its work: a file left in its temporary
# folder, and a program in a session of its own, out of its process group.
leaves='touch "$TMPDIR/left-by-$$"; setsid sleep 1000 </dev/null >/dev/null 2>&1 &'
for step in setup build lint; do
  printf '#!/bin/bash\n%s\n' "$leaves" >"$tree/scripts/$step"
  chmod +x "$tree/scripts/$step"
done
printf '#!/bin/bash\n%s\n' "$leaves" >"$tree/tests/desktop/smoke.sh"
chmod +x "$tree/tests/desktop/smoke.sh"
fake ctest "$leaves"'
echo "    Start  1: Quick.Passes"
echo "    Start  2: Slow.Hangs"
echo "1/2 Test  #1: Quick.Passes .....   Passed    0.01 sec"
# As in a real ctest, a test ended from outside is not then reported passed.
[[ $HANG_IN == ctest ]] && { sleep 1000 || exit 1; }
echo "2/2 Test  #2: Slow.Hangs .......   Passed    0.01 sec"
echo "100% tests passed, 0 tests failed out of 2"'
# The front end's runs: the real ones, on the planted files, where the hang
# is planted (vitest with two workers, so that on a machine of two cores,
# where it would take one, the file that passes is not left behind the one
# that hangs); elsewhere a summary that passes.
fake npm "$leaves"'
case "$* $HANG_IN" in
  "run --silent test vitest") cd "$REPO/web" && exec node_modules/.bin/vitest run --maxWorkers 2 --dir "$PLANTED/vitest" ;;
  "run --silent test "*) echo "      Tests  3 passed (3)" ;;
  "run --silent e2e playwright") cd "$REPO/web" && exec node e2e/run.mjs "$PLANTED"/e2e/*.test.mjs ;;
  "run --silent e2e "*) printf "ℹ pass 4\nℹ fail 0\n" ;;
esac'

mkdir -p "$PLANTED/vitest/src" "$PLANTED/e2e"
cat >"$PLANTED/vitest/src/passes.test.ts" <<'TS'
import { expect, it } from "vitest";
it("passes once", () => expect(1).toBe(1));
it("passes twice", () => expect(2).toBe(2));
TS
cat >"$PLANTED/vitest/src/hangs.test.ts" <<'TS'
import { spawn } from "node:child_process";
import { it } from "vitest";
it("waits for ever", async () => {
  spawn("sleep", ["1000"], { detached: true, stdio: "ignore" }).unref();
  await new Promise(() => setInterval(() => {}, 1000));
});
TS
cat >"$PLANTED/e2e/passes.test.mjs" <<'JS'
import assert from "node:assert/strict";
import { test } from "node:test";
test("passes once", () => assert.equal(1, 1));
test("passes twice", () => assert.equal(2, 2));
JS
cat >"$PLANTED/e2e/hangs.test.mjs" <<'JS'
import { spawn } from "node:child_process";
import { test } from "node:test";
test("waits for ever", async () => {
  spawn("setsid", ["sleep", "1000"], { stdio: "ignore" }).unref();
  await new Promise(() => setInterval(() => {}, 1000));
});
JS
# A window check: under its own X server, it passes a check, starts a
# program out of its group, then hangs where the hang is planted.
cat >"$tree/tests/desktop/hang-window.sh" <<'SH'
#!/usr/bin/env bash
set -uo pipefail
cd "$(dirname "$0")/../.."
label="hang window"
source tests/desktop/lib.sh
if [[ ${1:-} == --inner ]]; then
  check "its X server is there" xwininfo -root
  setsid sleep 1000 </dev/null >/dev/null 2>&1 &
  echo "hang window: hanging"
  [[ $HANG_IN == window ]] && sleep 1000
  counted
  exit
fi
[[ $HANG_IN == window ]] || { pass "nothing to hang"; counted; exit; }
run_inner_under_xvfb 600 "$0" build
SH
chmod +x "$tree/tests/desktop/hang-window.sh"

# The programs still running that carry MARK in their environment, one pid
# a line; a zombie has ended. Asked again for a moment: the machine's first
# process may be slow to reap what was orphaned.
left_running() {
  local pids
  for _ in $(seq 20); do
    pids=$(for f in $(grep -lzx -- "BUDGET_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null); do
      p=${f#/proc/}
      p=${p%/environ}
      [[ $(awk '{ print $3 }' "/proc/$p/stat" 2>/dev/null) =~ ^[^Z]$ ]] && echo "$p"
    done)
    [[ -z $pids ]] && return
    sleep 0.1
  done
  echo "$pids"
}
# Whatever a run under test left, so that one that fails leaves nothing.
sweep() {
  local pids
  pids=$(grep -lzx -- "BUDGET_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
  # shellcheck disable=SC2086
  [[ -n $pids ]] && kill -KILL $pids 2>/dev/null
}
mark_base="$$-$RANDOM"
trap 'for s in ctest vitest playwright window interrupt; do sweep "$mark_base-$s"; done; rm -rf "$sandbox"' EXIT

# HANG_IN BUDGET: runs the tree's scripts/test with the hang planted there,
# in the background; its output in $sandbox/HANG_IN.out, its time in
# milliseconds in $sandbox/HANG_IN.ms. Killed outright well past its budget.
run_with_hang() {
  local hang=$1 budget=$2 start
  mkdir -p "$sandbox/tmp-$hang"
  (
    cd "$tree" || exit
    start=${EPOCHREALTIME/[.,]/}
    HANG_IN=$hang BUDGET_TEST_MARK=$mark_base-$hang TMPDIR=$sandbox/tmp-$hang VELLORA_TEST_BUDGET_SECONDS=$budget \
      PATH=$sandbox/bin:$PATH timeout -s KILL $((budget + 60)) scripts/test >"$sandbox/$hang.out" 2>&1
    echo $(((${EPOCHREALTIME/[.,]/} - start) / 1000)) >"$sandbox/$hang.ms"
  ) &
}

# Each budget leaves the suites before the hang time to start, and the hung
# runner time to run the file that passes and start the one that hangs, on a
# loaded machine: two cores with the core's other tests running beside the
# four runs.
declare -A budgets=([ctest]=30 [vitest]=60 [playwright]=60 [window]=50)
for hang in "${!budgets[@]}"; do run_with_hang "$hang" "${budgets[$hang]}"; done
wait

named() { grep -qxE -- "$2" "$sandbox/$1.out"; }
for row in \
  "ctest|ctest \(running: Slow\.Hangs\)|1 passed, 6 failed" \
  "vitest|vitest \(running: \S*/hangs\.test\.ts\)|4 passed, 5 failed" \
  "playwright|playwright \(running: \S*/hangs\.test\.mjs\)|8 passed, 3 failed" \
  "window|desktop hang-window|12 passed, 1 failed"; do
  IFS='|' read -r hang cut count <<<"$row"
  budget=${budgets[$hang]}
  echo "--- a hang in $hang, budget ${budget}s:"
  cat "$sandbox/$hang.out"
  ms=$(cat "$sandbox/$hang.ms")
  check "a hang in $hang: the run ends inside its budget of ${budget}s (${ms} ms)" [ "$ms" -le $((budget * 1000)) ]
  check "a hang in $hang: the run fails" bash -c '! grep -qx "[0-9]* passed, 0 failed" "$1"' _ "$sandbox/$hang.out"
  check "a hang in $hang: names what hung" named "$hang" "== past the run's budget of ${budget}s: $cut"
  check "a hang in $hang: counts what passed, and what was cut or not run as failed" named "$hang" "$count"
  left=$(left_running "$mark_base-$hang")
  check "a hang in $hang: leaves no program running${left:+ (left: $(ps -o args= -p "${left//$'\n'/,}" | tr '\n' ';'))}" \
    [ -z "$left" ]
  check "a hang in $hang: leaves nothing in its temporary folder" \
    [ -z "$(ls -A "$sandbox/tmp-$hang")" ]
done

# Ctrl+C on a window check run alone: the terminal sends INT to its
# foreground process group, here the one setsid makes.
echo "--- Ctrl+C on a window check"
(cd "$tree" && HANG_IN=window BUDGET_TEST_MARK=$mark_base-interrupt PATH=$sandbox/bin:$PATH \
  exec setsid tests/desktop/hang-window.sh >"$sandbox/interrupt.out" 2>&1) &
alone=$!
for _ in $(seq 300); do
  grep -q "hang window: hanging" "$sandbox/interrupt.out" && break
  sleep 0.1
done
check "Ctrl+C: the window check hangs under its X server" grep -q "hang window: hanging" "$sandbox/interrupt.out"
kill -INT -- "-$alone"
for _ in $(seq 150); do
  kill -0 "$alone" 2>/dev/null || break
  sleep 0.1
done
check "Ctrl+C: the window check ends" bash -c '! kill -0 "$1" 2>/dev/null' _ "$alone"
left=$(left_running "$mark_base-interrupt")
check "Ctrl+C: leaves no program running${left:+ (left: $(ps -o args= -p "${left//$'\n'/,}" | tr '\n' ';'))}" \
  [ -z "$left" ]
finish

#!/usr/bin/env bash
# Desktop hand-over test: a second launch of a newer release on the same data
# folder hands over to the running window (through the real single-instance
# socket) and tells it its version; the window says that the newer version
# is installed, and its restart (asked by the page script handover-probe.js)
# ends this program cleanly and starts the program file again in the same
# process.
#
#   tests/desktop/handover-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="handover window"
  source tests/desktop/lib.sh
  # The host's trace lines (standard error, written at once) tell what the
  # window and the core did.
  traced_times() { (($(grep -ac "^vellora-trace [0-9]* $1" "$tmp/err") >= $2)); }

  "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/handover-probe.js >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  # The page script opens a blank notebook, which is saved at once.
  if wait_for 90 traced_times "reply lesson_save 200" 1; then
    timeout 60 "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/handover-probe.js --launch-version 9.0.0 >"$tmp/second" 2>&1
    check "the second launch handed over and ended" test $? -eq 0
    # The page script asks for the restart only from a notice that reads
    # exactly what the teacher is told.
    wait_for 60 traced_times "reply update_restart 200" 1 &&
      pass "the running window said that v9.0.0 is installed, and the restart was asked for" ||
      failure "the running window did not say that v9.0.0 is installed"
    if wait_for 60 traced_times "launched" 2; then
      pass "the restart started the program again once this one had closed"
      check "the restarted program runs in the same process" kill -0 "$pid"
      wait_for 90 traced_times "reply lesson_save 200" 2 &&
        pass "the restarted program opened a notebook" || failure "the restarted program opened no notebook"
      check "the restarted program was not told of an update again" \
        test "$(grep -ac 'command update_restart' "$tmp/err")" -eq 1
    else
      failure "the restart started nothing: $(grep -av 'vellora-trace' "$tmp/err" | tail -2)"
    fi
  else
    failure "the notebook never opened"
  fi
  "$build/vellora-xclose" Vellora >/dev/null 2>&1
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || kill "$pid"
  wait "$pid" 2>/dev/null
  [[ -n ${HANDOVER_WINDOW_VERBOSE:-} ]] && grep -a "launched\|update_\|close\|lesson_save" "$tmp/err"
  counted
  exit
fi

build=${1:-build}
label="handover window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose || exit 1
run_inner_under_xvfb 240 "$0" "$build"

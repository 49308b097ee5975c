#!/usr/bin/env bash
# Strokes drawn while the window's own process falls behind keep the points
# the pen made. The real window under Xvfb with openbox, a blank notebook
# open (page scripts drop-probe.js, held-input-probe.js and stalled-probe.js),
# driven with xdotool:
#   - a zigzag of 60 moves drawn without a pause, the window's process
#     stopped (SIGSTOP) for 1 s in its middle while the hand goes on, then
#     let go on: the stroke keeps two points for at least 95 % of the moves,
#     and is saved as a zigzag, not straightened;
#   - a line held still at its end for 1.2 s: the pen straightens it.
#
#   tests/desktop/stalled-input-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="stalled input window"
  source tests/desktop/lib.sh
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
  page_said() { window_said | grep -aq "vellora-drop: $1\$"; }
  last_said() { window_said | grep -a "vellora-drop: $1" | tail -1 | sed "s/.*vellora-drop: $1 *//"; }
  running() { kill -0 "$pid" 2>/dev/null; }
  board_has() { [[ $(last_said "board strokes") == "$1 shapes $2"* ]]; }
  export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
  "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/drop-probe.js \
    tests/desktop/held-input-probe.js tests/desktop/stalled-probe.js >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  if wait_for 120 page_said "board ready" && wait_for 60 board_has 0 0; then
    # 1. The zigzag, 60 moves 25 ms apart drawn without a pause; the window's
    # process is stopped from 0.4 s to 1.4 s into it.
    moves=(mousemove 400 450 mousedown 1)
    for ((i = 1; i <= 60; i++)); do moves+=(sleep 0.025 mousemove $((400 + i * 9)) $((450 + (i / 6 % 2) * 80))); done
    xdotool "${moves[@]}" mouseup 1 &
    drawer=$!
    sleep 0.4
    kill -STOP "$pid"
    sleep 1
    kill -CONT "$pid"
    wait "$drawer"
    if wait_for 30 board_has 1 0; then
      # The board keeps two points a move, less where the pen barely moved.
      points=$(last_said points | cut -d' ' -f1)
      ((points * 100 >= 2 * 60 * 95)) && pass "a zigzag of 60 moves drawn while the window was stopped kept $points points" ||
        failure "a zigzag of 60 moves drawn while the window was stopped kept $points points, not 114 or more"
      read -r h < <(last_said "board strokes" | sed -n 's/.*boxes [0-9]*x\([0-9]*\).*/\1/p')
      ((${h:-0} >= 60)) && pass "that zigzag is saved as a zigzag ($(last_said "board strokes"))" ||
        failure "that zigzag was saved as: $(last_said "board strokes")"
    else
      failure "the zigzag drawn while the window was stopped was stored as: $(last_said "board strokes")"
    fi
    # 2. A line held still at its end.
    moves=(mousemove 400 750 mousedown 1)
    for ((i = 1; i <= 20; i++)); do moves+=(sleep 0.008 mousemove $((400 + i * 15)) $((750 + (i % 3) * 3))); done
    xdotool "${moves[@]}" sleep 1.2 mouseup 1
    wait_for 30 bash -c "cat '$tmp/out' '$tmp/err' | grep -a 'vellora-drop: board' | tail -1 | grep -q 'shapes 1'" &&
      pass "a line held still at its end is straightened" ||
      failure "a line held still at its end was stored as: $(last_said "board strokes")"
  else
    failure "the notebook never opened"
  fi
  running && kill "$pid"
  wait "$pid" 2>/dev/null
  [[ -z ${STALLED_INPUT_VERBOSE:-} ]] || window_said | grep -a "vellora-drop: points\|vellora-drop: board"
  counted
  exit
fi

build=${1:-build}
label="stalled input window"
source tests/desktop/lib.sh
built "$build" vellora-test-host || exit 1
installed xdotool || exit 1
run_inner_under_xvfb 240 "$0" "$build"

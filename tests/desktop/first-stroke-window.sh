#!/usr/bin/env bash
# A stroke keeps every move the pen made, from the first one after the
# press, when the press comes while the page is busy: the real window under
# Xvfb with openbox, in three fresh windows one after another, each with a
# blank notebook open and the highlighter picked (it keeps each move as one
# point), driven with xdotool. The page is held busy 300 ms at the move to
# the stroke's start (first-stroke-probe.js), as a loaded machine keeps it,
# and the page's first stroke is drawn at once after it: the view used to
# drop every move made while the press waited behind that move, and the
# stroke became a straight line of two points.
#
#   tests/desktop/first-stroke-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="first stroke window"
  source tests/desktop/lib.sh
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
  last_said() { window_said | grep -a "vellora-drop: $1" | tail -1 | sed "s/.*vellora-drop: $1 *//"; }
  board_has() { [[ $(last_said "board strokes") == "$1 shapes $2"* ]]; }
  ready() { [[ $(last_said tool) == highlighter ]] && window_said | grep -aq "vellora-drop: armed" && board_has 0 0; }
  windows=${FIRST_STROKE_WINDOWS:-3} moves=40
  for ((w = 1; w <= windows; w++)); do
    export XDG_DATA_HOME=$tmp/data$w XDG_CACHE_HOME=$tmp/cache$w
    : >"$tmp/out"
    : >"$tmp/err"
    "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/drop-probe.js \
      tests/desktop/held-input-probe.js tests/desktop/stalled-probe.js tests/desktop/first-stroke-probe.js \
      >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    if wait_for 120 ready; then
      # The page is busy at the move to the stroke's start (the probe holds
      # it there), so the press waits behind that move; the moves follow
      # the press at once, as a quick hand's do.
      drawn=(mousemove 400 300 mousedown 1)
      for ((i = 1; i <= moves; i++)); do drawn+=(sleep 0.005 mousemove $((400 + i * 10)) $((300 + (i % 2) * 40))); done
      xdotool "${drawn[@]}" mouseup 1
      if wait_for 30 board_has 1 0; then
        points=$(last_said points)
        ((points == moves + 1)) && pass "window $w: the first stroke kept its press and all $moves moves" ||
          failure "window $w: the first stroke kept $points points of its press and $moves moves ($(last_said "page saw"))"
      else
        failure "window $w: the first stroke was stored as: $(last_said "board strokes")"
      fi
    else
      failure "window $w: the notebook never opened with the highlighter ($(window_said | tail -3 | tr '\n' ' '))"
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [[ -z ${FIRST_STROKE_VERBOSE:-} ]] || window_said | grep -a "vellora-drop: points\|vellora-drop: page saw"
  done
  counted
  exit
fi

build=${1:-build}
label="first stroke window"
source tests/desktop/lib.sh
built "$build" vellora-test-host || exit 1
installed xdotool || exit 1
run_inner_under_xvfb 600 "$0" "$build"

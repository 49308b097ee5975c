#!/usr/bin/env bash
# Press lag figures (a benchmark, not a test): how long after a zigzag is
# begun its press reaches the page, in the real window under Xvfb, when the
# zigzag comes 100 ms after each press of tests/desktop/press-window.sh's
# table (a double or triple click, an arrow's head, a click in an embedded
# frame whose page does not load, the zoom box's list, the Menu key while
# selecting). Each build folder runs that window script RUNS times, the
# builds taking turns; the lags each run printed close the run, one line a
# build and run, and the median of each press kind a build.
#
#   bench/desktop_press.sh [BUILD_DIR[:BUILD_DIR...]] [RUNS]
#
# e.g. bench/desktop_press.sh old-build:build 3 (RUNS defaults to 3). A build
# whose press freezes input gives its zigzags' lags all the same, and fails
# the window script's checks; its figures are printed all the same.
set -uo pipefail
cd "$(dirname "$0")/.."

IFS=: read -r -a builds <<<"${1:-build}"
runs=${2:-3}
lags=$(mktemp)
trap 'rm -f "$lags"' EXIT
for ((run = 1; run <= runs; run++)); do
  for build in "${builds[@]}"; do
    line=$(PRESS_CASES="board-double board-triple arrow-head text-box title ribbon-tab frame zoom-box menu-key" \
      tests/desktop/press-window.sh "$build" 2>&1 | grep -a "lags:" | sed 's/.*lags: //')
    echo "$build run $run: $line"
    tr ',' '\n' <<<"$line" | awk -v b="$build" 'NF >= 2 {print b, $1, $2}' >>"$lags"
  done
done
echo "median lag (ms) of each press kind:"
sort -k1,1 -k2,2 -k3,3n "$lags" | awk '
  { key = $1 " " $2; v[key, ++n[key]] = $3 }
  END { for (k in n) { m = n[k]; print k, (m % 2 ? v[k, (m + 1) / 2] : (v[k, m / 2] + v[k, m / 2 + 1]) / 2) } }' | sort

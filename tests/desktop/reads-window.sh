#!/usr/bin/env bash
# Stored files read back through the real window's ipc: scheme under Xvfb,
# with the page script reads-probe.js: files of no bytes, one byte, a part
# (1 MiB) less or more a byte, one part and two parts are stored, then read
# whole and in parts as the board reads a picture. Every reply ends with
# the file's bytes, and no part past a file's end is asked for.
#
#   tests/desktop/reads-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="reads window"
  source tests/desktop/lib.sh
  finish() {
    [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
    ((failed == 0)) || { echo "--- page"; grep -ah "vellora-reads" "$tmp/out" "$tmp/err" | tail -20; }
    counted
    exit
  }
  probe=vellora-reads
  "$build/vellora-test-host" "$PWD/tests/desktop/page-helpers.js" "$PWD/tests/desktop/reads-probe.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  part=$((1 << 20))
  sizes=(0 1 $((part - 1)) $part $((part + 1)) $((2 * part)))
  # Each read has its own limit in the page; this one only ends a page that stopped.
  wait_for $((60 + 12 * 30)) bash -c "cat '$tmp/out' '$tmp/err' | grep -aq 'vellora-reads: \(reads done\|failed\)'" ||
    failure "the page did not finish its reads"
  check "the page's steps ran without failing" test -z "$(said "failed:")"
  for size in "${sizes[@]}"; do
    for road in whole parts; do
      check "a file of $size bytes read $road ends with its bytes" printed "read $size $road ok"
    done
    check "  ... and no part from its end on is asked for" printed "past the end of $size: 0$"
  done
  finish
fi

build=${1:-build}
label="reads window"
source tests/desktop/lib.sh
built "$build" vellora-test-host || exit 1
build=$(cd "$build" && pwd)
run_inner_under_xvfb 600 "$0" "$build"

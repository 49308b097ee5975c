#!/usr/bin/env bash
# A PDF export in the real window, then closing it, driven by xdotool with
# the page script close-probe.js: a new notebook is exported through the
# save dialog under a name typed without ".pdf", which the file gets; once
# the export has finished, the window manager's close request ends the
# program with no question, since nothing is being written any more.
#
#   tests/desktop/export-close-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="export close window"
  source tests/desktop/lib.sh
  target=$tmp/target
  finish() {
    [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
    ((failed == 0)) || { echo "--- page"; grep -ah "vellora-close" "$tmp/out" "$tmp/err" | tail -20; ls -la "$target"; }
    counted
    exit
  }
  probe=vellora-close
  click_on() { click_page_at "$(point_of "button $1")"; }
  running() { kill -0 "$pid" 2>/dev/null; }
  gone() { ! running; }
  whole_pdf() { [[ -f $1 ]] && head -c 5 "$1" | grep -q '^%PDF-' && tail -c 32 "$1" | grep -aq '%%EOF'; }

  mkdir -p "$target"
  "$build/vellora-test-host" "$PWD/tests/desktop/page-helpers.js" "$PWD/tests/desktop/close-probe.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  wait_for 60 printed ready || { failure "the page script did not run"; finish; }
  wait_for 30 window_shown
  main=$(xwininfo -name Vellora | awk '/Window id:/ {print $4}')
  wait_for 30 printed "button blank at" || { failure "no new notebook card"; finish; }
  click_on blank
  wait_for 30 printed "button export at" || { failure "no notebook opened"; finish; }
  click_on export
  wait_for 20 dialog_shown || { failure "no save dialog for the PDF"; finish; }
  xdotool windowfocus "$(windows_of_type DIALOG | head -1)" 2>/dev/null
  sleep 0.5
  xdotool key ctrl+a type --delay 20 "$target/bai"
  sleep 1 # the name field completes what is typed before it takes Enter
  xdotool key Return
  check "the export is written under the typed name with .pdf" wait_for 60 whole_pdf "$target/bai.pdf"
  check "nothing is written under the bare name" test ! -e "$target/bai"
  check "its toast names the file" wait_for 20 printed "toasts .*Đã xuất 1 trang ra bai.pdf"

  # Finished: nothing is being written, so closing asks nothing.
  "$build/vellora-xclose" Vellora || { failure "could not send the close request"; finish; }
  grace_ms=$(sed -n 's/.*kCloseGrace{\([0-9]*\)}.*/\1/p' src/desktop/run.cpp)
  check "the program ends with no question (within the close grace, ${grace_ms} ms)" \
    wait_for $((grace_ms / 1000 + 10)) gone
  question=$(said question | sed 's/.*vellora-close: question //')
  check "no question was asked (${question:-none})" test -z "$question"
  gone || kill "$pid"
  wait "$pid"
  status=$?
  check "status 0 (got $status)" test "$status" = 0
  pid=
  check "the PDF is kept whole" whole_pdf "$target/bai.pdf"
  finish
fi

build=${1:-build}
label="export close window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose || exit 1
build=$(cd "$build" && pwd)
run_inner_under_xvfb 300 "$0" "$build"

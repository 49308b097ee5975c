#!/usr/bin/env bash
# The page's process ending under the real window (WebKitGTK under Xvfb with
# openbox): the test ends it with kill -9, as a machine short of memory
# does, while the page (view-restart-probe.js) holds a rename the core never
# saw. The window loads the page again by itself on the notebook that was
# open, as the core last saved it, with the other notebook's tab beside it,
# and says in one line that the view restarted and that what came after that
# save was not saved. Ended again soon after, the window asks instead of
# restarting in a loop; answered, it restarts once more. Ended once more with
# the shown notebook gone from the disk, the page comes back with the other
# tab alone, and its address names the notebook opened next, not the one
# that is gone.
# The window still closes as usual.
#
#   tests/desktop/view-restart-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="view restart window"
  source tests/desktop/lib.sh
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
  finish() {
    [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
    ((failed == 0)) || { echo "--- page"; grep -ah "vellora-restart\|vellora-trace" "$tmp/out" "$tmp/err" | tail -${SHOWN_LINES:-30}; }
    counted
    exit
  }
  # The page's console reaches standard output or standard error, as the WebKit version does it.
  said() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -a "vellora-restart: $1" | tail -1; }
  printed() { [[ -n $(said "$1") ]]; }
  # Said by the page loaded last, after a restart.
  shown_again() {
    cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -a "vellora-restart: " |
      awk '/vellora-restart: ready restarted/ { n = NR } { line[NR] = $0 } END { for (i = n + 1; n && i <= NR; i++) print line[i] }' |
      grep -aq "vellora-restart: $1"
  }
  times_said() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -ac "vellora-restart: $1"; }
  more_than() { (($(times_said "$1") > $2)); }
  traced() { grep -q "^vellora-trace [0-9]* $1" "$tmp/err"; }
  running() { kill -0 "$pid" 2>/dev/null; }
  # A dialog among the shown windows, looked for in the whole tree: the
  # window manager puts each client window inside a frame of its own.
  asked() {
    local w
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && return 0
    done
    return 1
  }
  no_dialog() { ! asked; }
  restarts() { grep -c "^vellora-trace [0-9]* view-restarted" "$tmp/err"; }
  gone() { ! running; }
  end_page_process() {
    local p
    p=$(web_process)
    [[ -n $p ]] || { failure "no page process to end"; finish; }
    kill -9 $p
  }

  "$build/vellora-test-host" "$PWD/tests/desktop/page-helpers.js" "$PWD/tests/desktop/view-restart-probe.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  wait_for 60 printed ready || { failure "the page script did not run"; finish; }
  wait_for 60 printed "acknowledged Bài đã lưu" || { failure "the first rename was not saved"; finish; }
  wait_for 30 printed "holding Bài chưa lưu" || { failure "the second rename was not held: $(said 'not held')"; finish; }

  end_page_process
  check "the window notices that the page's process ended" wait_for 30 traced "web-process-terminated"
  check "the page loads again by itself" wait_for 60 printed "ready restarted"
  check "on the notebook that was open, as the core saved it" wait_for 60 shown_again "title Bài đã lưu$"
  line='Phần hiển thị vừa bị dừng và đã được mở lại; sổ đã được lưu đến [0-9][0-9]:[0-9][0-9]:[0-9][0-9], những thay đổi sau lúc đó chưa kịp lưu\.'
  check "one line says the view restarted and what was not saved" wait_for 30 shown_again "toasts $line\$"
  check "both tabs come back, in their order" wait_for 30 shown_again "tabs Bài khác | Bài đã lưu$"
  check "no dialog asks anything" no_dialog
  check "the program runs on" running

  # Ended again soon after: a question, not a loop.
  loads=$(times_said "ready restarted")
  end_page_process
  check "ended again, the window asks" wait_for 30 asked
  check "and does not restart by itself" traced "view-ended-again"
  check "the page was loaded again only once" test "$(restarts)" = 1
  "$build/vellora-xclose" --dialog || failure "could not answer the question"
  check "answered, the page loads once more" wait_for 60 more_than "ready restarted" "$loads"
  check "on the same notebook" wait_for 60 shown_again "title Bài đã lưu$"
  check "with both tabs" wait_for 30 shown_again "tabs Bài khác | Bài đã lưu$"

  # The shown notebook gone when the page comes back: the address follows
  # what is opened next.
  gone_id=$(said "address " | sed -n 's/.*[#&]lesson=\([^&]*\).*/\1/p')
  loads=$(times_said "ready restarted")
  rm -rf "$XDG_DATA_HOME/net.ormivale.vellora.desktop/lessons/$gone_id"
  end_page_process
  wait_for 30 asked && "$build/vellora-xclose" --dialog
  check "with the notebook gone, the page still comes back" wait_for 60 more_than "ready restarted" "$loads"
  check "the gone notebook's tab leaves the strip, the other stays" wait_for 30 shown_again "tabs Bài khác$"
  main=$(xwininfo -name Vellora | awk '/Window id:/ {print $4}')
  wait_for 30 shown_again "first tab at" && click_page_at "$(said "first tab at" | sed 's/.*first tab at //')"
  check "the tab opened next shows" wait_for 30 shown_again "title Bài khác$"
  address=$(said "address " | sed 's/.*address //')
  check "the address names it, not the notebook that is gone ($address)" \
    bash -c "[[ '$address' == *lesson=* && '$address' != *lesson=$gone_id* ]]"

  "$build/vellora-xclose" Vellora || failure "could not send the close request"
  check "the window still closes" wait_for 30 gone
  gone || kill "$pid"
  wait "$pid"
  status=$?
  check "status 0 (got $status)" test "$status" = 0
  pid=
  finish
fi

build=${1:-build}
label="view restart window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose || exit 1
build=$(cd "$build" && pwd)
run_inner_under_xvfb 400 "$0" "$build"

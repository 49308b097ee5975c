#!/usr/bin/env bash
# Desktop drop test: drags files from a file manager's kind of drag source
# (vellora-drag-source, a GTK window offering them as a text/uri-list of
# file:// addresses) onto the board of the real window (test host, page
# script drop-probe.js) with xdotool under Xvfb: the pictures among them
# land on the page, and the other files (a text file, PNG files cut short or
# claiming too many pixels, a GIF whose decoder finds no data) are left out,
# all of them named in one toast.
#
#   tests/desktop/drop-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="drop window"
  source tests/desktop/lib.sh
  # The host's trace lines (standard error, written at once) tell what the
  # window and the core did.
  traced() { grep -aq "^vellora-trace [0-9]* $1" "$tmp/err"; }
  traced_times() { (($(grep -ac "^vellora-trace [0-9]* $1" "$tmp/err") >= $2)); }
  source_said() { grep -q "^$1" "$tmp/source"; }
  page_said() { window_said | grep -aq "vellora-drop: $1\$"; }
  # The pictures of the saved notebook's pages.
  "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/drop-probe.js >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  # The page script opens a blank notebook, which is saved at once.
  if wait_for 90 traced "reply lesson_save 200"; then
    convert -size 64x48 xc:'#3366cc' "$tmp/blue sky.png"
    convert -size 40x40 xc:'#cc3333' "$tmp/red.png"
    echo "not a picture" >"$tmp/notes.txt"
    # Headers that decode, over no picture: a PNG cut at 60 bytes, and one
    # of 45 bytes that claims 100,000 x 100,000 pixels.
    convert -size 300x200 gradient: "$tmp/whole.png"
    head -c 60 "$tmp/whole.png" >"$tmp/cut.png"
    { head -c 16 "$tmp/whole.png"; printf '\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x02\x00\x00\x00\x00\x00\x00\x00'
      tail -c 12 "$tmp/whole.png"; } >"$tmp/huge.png"
    # A GIF whose header and image descriptor read, over no LZW data.
    printf 'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x00;' \
      >"$tmp/empty.gif"
    # Beside the window, which fills 1440 x 900 from the screen's corner.
    "$build/vellora-drag-source" 1460 100 "$tmp/blue sky.png" "$tmp/red.png" "$tmp/notes.txt" "$tmp/cut.png" \
      "$tmp/huge.png" "$tmp/empty.gif" >"$tmp/source" 2>&1 &
    source_pid=$!
    wait_for 30 source_said ready || failure "the drag source never showed"
    # The drag leaves the source after a few moves, then goes over the board
    # until the window has read the files, and a few moves more while the
    # page answers that it takes them.
    xdotool mousemove 1520 145 mousedown 1 mousemove 1510 140 mousemove 1490 140 mousemove 1300 300
    for ((x = 1000; x >= 700; x -= 20)); do
      xdotool mousemove "$x" 500
      traced "drag-files" && break
    done
    for ((x = 700; x >= 640; x -= 10)); do xdotool mousemove "$x" 500; done
    xdotool mouseup 1
    check "the window read the six dragged files from the drag" traced "drag-files 6"
    wait_for 60 traced "reply file_take_dropped 200" || failure "the page never asked for the dropped files"
    wait_for 60 traced_times "reply import_picked_asset 200" 2 || failure "the dropped pictures were not imported"
    # The host's trace says the core answered; the page places each picture
    # once it has read that answer, which a loaded machine can hold past the
    # close below.
    wait_for 30 page_said "pictures 2" || failure "the dropped pictures never showed on the board"
    # Whichever of the window, the core's reading of the drag or the import
    # turned each file away, the drop's one toast names them all.
    wait_for 30 page_said "under way 0" || failure "the drop never ended"
    toasts=$(window_said | grep -a "vellora-drop: error toast ")
    one_toast_naming_all() {
      # The toast names three files and counts the rest ("và 1 tệp khác").
      (($(grep -c . <<<"$toasts") == 1)) && [[ $toasts == *"“notes.txt”"* && $toasts == *"“cut.png”"* && $toasts == *"“huge.png”"* && $toasts == *"và 1 tệp khác"* ]]
    }
    if one_toast_naming_all; then
      pass "the four files left out are named in one toast"
    else
      failure "the four files left out are named in one toast; the error toasts: ${toasts:-none}"
    fi
    kill "$source_pid" 2>/dev/null
  else
    failure "the notebook never opened"
  fi
  # Closing saves the notebook.
  "$build/vellora-xclose" Vellora >/dev/null 2>&1
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || kill "$pid"
  wait "$pid" 2>/dev/null
  pictures=$(stored_pictures)
  ((pictures == 2)) && pass "the two dragged pictures landed on the board and were saved" ||
    failure "a drop of two PNG files, a text file, two broken PNG files and a broken GIF from a file manager saved $pictures pictures"
  [[ -n ${DROP_WINDOW_VERBOSE:-} ]] && { cat "$tmp/source"; grep -a "drag\|dropped\|import\|lesson_save" "$tmp/err"; }
  counted
  exit
fi

build=${1:-build}
label="drop window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose vellora-drag-source || exit 1
installed xdotool convert || exit 1
run_inner_under_xvfb 180 "$0" "$build"

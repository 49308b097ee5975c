#!/usr/bin/env bash
# Closing the real window (under Xvfb with openbox) right after something
# was added to the board: what was added is in the saved notebook. Each case
# starts the program on a fresh data folder with a blank notebook open
# (page script drop-probe.js), adds, sends the window manager's close
# request and reads the notebook the program left on disk:
#   - a 72 MB PNG and a small one dragged from a file manager, the close sent
#     0.2 s after the drop; and again with "Huỷ" pressed on the question,
#     which keeps the window, and with "Đồng ý", which closes without the
#     pictures still coming in;
#   - a small and the large picture dropped on a notebook that shows two
#     saved ones, the close sent 0.2 s later and the program killed in its
#     middle;
#   - a 12 MB PNG pasted with Ctrl+V, the close sent 0.2 s after the paste;
#   - a stroke, the close sent as soon as the button is let go, ten times;
#   - the same on a page whose thread is held busy, which saves the stroke
#     or asks.
# Every picture file the core stored is one the saved notebook shows, and
# every picture the notebook's current and previous saves name is on disk.
#
#   tests/desktop/close-soon-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

STROKE_RUNS=${CLOSE_SOON_STROKE_RUNS:-10}

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="close soon window"
  source tests/desktop/lib.sh
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
  traced() { grep -aq "^vellora-trace [0-9]* $1" "$tmp/err"; }
  page_said() { window_said | grep -aq "vellora-drop: $1\$"; }
  running() { kill -0 "$pid" 2>/dev/null; }
  gone() { ! running; }
  stored_strokes() { saved_notebooks | jq '[.pages[].strokes | length] | add // 0' 2>/dev/null || echo 0; }
  # The picture files of the notebook's folder that its saved pages do not show.
  unshown_files() {
    local file hash
    for file in "$XDG_DATA_HOME"/net.ormivale.vellora.desktop/lessons/*/assets/*; do
      [[ -f $file ]] || continue
      hash=$(basename "$file")
      saved_notebooks | grep -q "${hash%%.*}" || echo "$hash"
    done
  }
  # Starts the program on the fresh data folder $1, with a blank notebook
  # open and saved, and the pointer over its board; page scripts after $1
  # run after drop-probe.js.
  launch() {
    export XDG_DATA_HOME=$tmp/data-$1 XDG_CACHE_HOME=$tmp/cache-$1
    rm -f "$tmp/out" "$tmp/err"
    "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/drop-probe.js "${@:2}" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    wait_for 120 page_said "board ready" && wait_for 60 traced "reply lesson_save 200" && {
      xdotool mousemove 700 500
      return 0
    }
    failure "$1: the notebook never opened"
    kill "$pid"
    wait "$pid" 2>/dev/null
    return 1
  }
  # The window manager's close request, and the program's end; no question
  # is answered on the way.
  close_and_wait() {
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    wait_for 60 gone || { failure "$1: the program did not end after the close request"; kill "$pid"; }
    wait "$pid" 2>/dev/null
  }
  verbose() { [[ -z ${CLOSE_SOON_VERBOSE:-} ]] || grep -a "close\|import\|asset\|lesson_save\|drag\|vellora-drop" "$tmp/err" "$tmp/out"; }

  # 1. A large and a small picture dropped, the close 0.2 s later.
  head -c $((4900 * 4900 * 3)) /dev/urandom |
    convert -size 4900x4900 -depth 8 rgb:- -define png:compression-level=0 "$tmp/large.png"
  convert -size 40x40 xc:'#cc3333' "$tmp/small.png"
  # Drags the pictures FILES... from a file manager's kind of window onto
  # the board; drop_both the large and the small one.
  drop_files() {
    local seen
    seen=$(grep -ac "^vellora-trace [0-9]* drag-files" "$tmp/err")
    "$build/vellora-drag-source" 1460 100 "$@" >"$tmp/source" 2>&1 &
    source_pid=$!
    wait_for 30 grep -q "^ready" "$tmp/source" || failure "the drag source never showed"
    xdotool mousemove 1520 145 mousedown 1 mousemove 1510 140 mousemove 1490 140 mousemove 1300 300
    for ((x = 1000; x >= 700; x -= 20)); do
      xdotool mousemove "$x" 500
      (($(grep -ac "^vellora-trace [0-9]* drag-files" "$tmp/err") > seen)) && break
    done
    for ((x = 700; x >= 640; x -= 10)); do xdotool mousemove "$x" 500; done
    xdotool mouseup 1
  }
  drop_both() { drop_files "$tmp/large.png" "$tmp/small.png"; }
  if launch drop; then
    drop_both
    sleep 0.2
    close_and_wait "the drop"
    kill "$source_pid" 2>/dev/null
    traced "drag-files 2" || failure "the window did not read the two dragged files"
    pictures=$(stored_pictures) unshown=$(unshown_files)
    ((pictures == 2)) && pass "a drop closed 0.2 s later saved both pictures" ||
      failure "a drop of a 72 MB and a small PNG closed 0.2 s later saved $pictures pictures"
    [[ -z $unshown ]] && pass "every picture file the drop stored is in the saved notebook" ||
      failure "the drop left picture files no saved page shows: $unshown"
    pictures_on_disk "the drop closed 0.2 s later"
    verbose
  fi

  # 1b. The same drop and close, and "Huỷ" pressed 1 s after the question
  # shows, while the large picture is still coming in (slow-picture-probe.js
  # holds its later parts until the question is answered): the press is
  # taken, the window stays, and a close once the pictures are placed saves
  # them both.
  if launch drop-kept tests/desktop/slow-picture-probe.js; then
    main=$(xwininfo -name Vellora | awk '/Window id:/ {print $4}')
    drop_both
    sleep 0.2
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    if wait_for 60 page_said "button cancel at .*"; then
      sleep 1
      click_page_at "$(window_said | grep -a "vellora-drop: button cancel at" | tail -1 | sed 's/.*cancel at //')"
      wait_for 120 page_said "pictures 2" || failure "the kept window never placed the dropped pictures"
      # A close the press did not stop goes on once the pictures are placed.
      wait_for 10 traced "page-closed-window" && failure "Huỷ pressed on the question as the pictures came in did not keep the window" ||
        check "Huỷ pressed on the question as the pictures came in keeps the window" running
      close_and_wait "the kept drop"
      pictures=$(stored_pictures) unshown=$(unshown_files)
      ((pictures == 2)) && pass "the kept window, closed later, saved both pictures" ||
        failure "the kept window, closed later, saved $pictures pictures"
      [[ -z $unshown ]] || failure "the kept drop left picture files no saved page shows: $unshown"
      pictures_on_disk "Huỷ pressed as dropped pictures came in"
    else
      failure "no question while a 72 MB picture came in"
      kill "$pid"
      wait "$pid" 2>/dev/null
    fi
    kill "$source_pid" 2>/dev/null
    verbose
  fi

  # 1c. The same drop and close, and "Đồng ý" pressed on each question
  # while the large picture is still coming in: the window closes without
  # the pictures still on their way, and none of their files stays in the
  # notebook's folder unshown.
  if launch drop-given-up tests/desktop/slow-picture-probe.js; then
    main=$(xwininfo -name Vellora | awk '/Window id:/ {print $4}')
    drop_both
    sleep 0.2
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    for ((asked = 0; asked < 3; asked++)); do
      wait_for 60 bash -c "! kill -0 $pid 2>/dev/null || cat '$tmp/out' '$tmp/err' | grep -aq 'vellora-drop: button ok at'" || break
      running || break
      oks=$(lines_matching "vellora-drop: button ok at")
      click_page_at "$(window_said | grep -a "vellora-drop: button ok at" | tail -1 | sed 's/.*ok at //')"
      wait_for 30 bash -c "! kill -0 $pid 2>/dev/null || (( \$(cat '$tmp/out' '$tmp/err' | grep -ac 'vellora-drop: button ok at') > $oks ))"
    done
    if wait_for 60 gone; then
      wait "$pid" 2>/dev/null
      unshown=$(unshown_files)
      [[ -z $unshown ]] && pass "Đồng ý pressed as dropped pictures came in leaves no file of them unshown" ||
        failure "Đồng ý pressed as a 72 MB picture came in left picture files no saved page shows: $unshown"
      pictures_on_disk "Đồng ý pressed as dropped pictures came in"
    else
      failure "Đồng ý pressed on the close's question as dropped pictures came in did not close"
      kill "$pid"
      wait "$pid" 2>/dev/null
    fi
    kill "$source_pid" 2>/dev/null
    verbose
  fi

  # 1d. A notebook that shows two small dropped pictures, saved; then a
  # small and the large one dropped, the close request sent 0.2 s later, "Đồng ý" pressed if the
  # page asks, and the program killed in the middle of its close: every
  # picture its current and previous saves name is on disk.
  convert -size 40x40 xc:'#33cc33' "$tmp/green.png"
  convert -size 40x40 xc:'#3333cc' "$tmp/blue.png"
  if launch drop-killed; then
    main=$(xwininfo -name Vellora | awk '/Window id:/ {print $4}')
    saves=$(lines_matching "reply lesson_save 200")
    drop_files "$tmp/small.png" "$tmp/green.png"
    kill "$source_pid" 2>/dev/null
    if wait_for 120 page_said "pictures 2" && wait_for 60 said_more_than "reply lesson_save 200" "$saves"; then
      drop_files "$tmp/blue.png" "$tmp/large.png"
      sleep 0.2
      "$build/vellora-xclose" Vellora >/dev/null 2>&1
      wait_for 60 bash -c "cat '$tmp/out' '$tmp/err' | grep -aq 'vellora-drop: button ok at\|page-closed-window'"
      ok=$(window_said | grep -a "vellora-drop: button ok at" | tail -1 | sed 's/.*ok at //')
      [[ -n $ok ]] && click_page_at "$ok"
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      (($(stored_pictures) >= 2)) || failure "the pictures saved before the killed close are not in the notebook"
      pictures_on_disk "killed in the middle of a close"
    else
      failure "the first two dropped pictures were never placed and saved"
      kill "$pid"
      wait "$pid" 2>/dev/null
    fi
    kill "$source_pid" 2>/dev/null
    verbose
  fi

  # 2. A picture pasted, the close 0.2 s later.
  head -c $((2000 * 2000 * 3)) /dev/urandom |
    convert -size 2000x2000 -depth 8 rgb:- -define png:compression-level=0 "$tmp/pasted.png"
  if launch paste; then
    xclip -selection clipboard -t image/png -i "$tmp/pasted.png"
    xdotool key ctrl+v
    sleep 0.2
    close_and_wait "the paste"
    pictures=$(stored_pictures) unshown=$(unshown_files)
    ((pictures == 1)) && pass "a paste closed 0.2 s later saved its picture" ||
      failure "a 12 MB PNG pasted and closed 0.2 s later saved $pictures pictures"
    [[ -z $unshown ]] && pass "every picture file the paste stored is in the saved notebook" ||
      failure "the paste left picture files no saved page shows: $unshown"
    pictures_on_disk "a paste closed 0.2 s later"
    verbose
  fi

  # 3. A stroke, the close as soon as the button is let go.
  lost=0
  for ((run = 1; run <= STROKE_RUNS; run++)); do
    launch "stroke-$run" || { lost=$((lost + 1)); continue; }
    moves=(mousemove 400 400 mousedown 1)
    for ((i = 1; i <= 30; i++)); do moves+=(sleep 0.01 mousemove $((400 + i * 10)) $((400 + (i % 5) * 8))); done
    xdotool "${moves[@]}" mouseup 1
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    wait_for 60 gone || { failure "stroke run $run: the program did not end after the close request"; kill "$pid"; }
    wait "$pid" 2>/dev/null
    (($(stored_strokes) == 1)) || lost=$((lost + 1))
    verbose
  done
  ((lost == 0)) && pass "a stroke let go just before the close was saved in $STROKE_RUNS of $STROKE_RUNS runs" ||
    failure "a stroke let go just before the close was lost in $lost of $STROKE_RUNS runs"

  # 4. A stroke, the close as soon as the button is let go, on a page whose
  # thread is held 5 s at the press and 5 s more once the close request has
  # reached it (busy-probe.js): the release comes in after the close's own
  # wait for input. The stroke is saved, or the page asks before it closes.
  if launch starved tests/desktop/busy-probe.js; then
    moves=(mousemove 400 400 mousedown 1)
    for ((i = 1; i <= 30; i++)); do moves+=(sleep 0.01 mousemove $((400 + i * 10)) $((400 + (i % 5) * 8))); done
    xdotool "${moves[@]}" mouseup 1
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    if wait_for 60 gone; then
      wait "$pid" 2>/dev/null
      (($(stored_strokes) == 1)) && pass "a stroke let go as a starved page is closed is saved" ||
        failure "a stroke let go as a starved page is closed was lost, and the page asked nothing"
    else
      question=$(window_said | grep -a "vellora-drop: question " | tail -1 | sed 's/.*vellora-drop: question //')
      [[ -n $question ]] && pass "a starved page closed right after a stroke asks first ($question)" ||
        failure "a starved page closed right after a stroke neither closed nor asked"
      kill "$pid"
      wait "$pid" 2>/dev/null
    fi
    verbose
  fi
  counted
  exit
fi

build=${1:-build}
label="close soon window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose vellora-drag-source || exit 1
installed xdotool xclip convert jq || exit 1
run_inner_under_xvfb 600 "$0" "$build"

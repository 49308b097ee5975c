#!/usr/bin/env bash
# Input on its way to a starved page (its thread held busy, as on a loaded
# machine) reaches what it was aimed at. The real window under Xvfb with
# openbox (which frames the window: the points below are the screen's, on
# the page and clear of where the close's question shows), a blank notebook open (page scripts drop-probe.js and
# held-input-probe.js), driven with xdotool:
#   - keys typed into a text box, the close sent at once, on a page held at
#     the first key and once the close request has reached it: the keys
#     still on their way land in the text box, not on the close's question,
#     and the notebook is saved with all of them, or the question stays;
#   - the same with a key and then a stroke: the stroke's press lands on the
#     board, not on the question's backdrop, and the stroke is saved, or the
#     question stays;
#   - keys typed at once after the click that opens a text box, on a page
#     held at the click's press: every key lands in the text box, in order;
#   - a line drawn on into a zigzag without a pause, on a page held in the
#     middle of it for longer than the pen's hold: a stroke with the whole
#     zigzag, not a line the pen's late wait straightened.
#
#   tests/desktop/starved-input-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="starved input window"
  source tests/desktop/lib.sh
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
  traced() { grep -aq "^vellora-trace [0-9]* $1" "$tmp/err"; }
  page_said() { window_said | grep -aq "vellora-drop: $1\$"; }
  last_said() { window_said | grep -a "vellora-drop: $1" | tail -1 | sed "s/.*vellora-drop: $1 *//"; }
  running() { kill -0 "$pid" 2>/dev/null; }
  gone() { ! running; }
  saved_texts() { saved_notebooks | jq -r '[.pages[].texts[].text] | join(" ")' 2>/dev/null; }
  saved_strokes() { saved_notebooks | jq '[.pages[].strokes | length] | add // 0' 2>/dev/null || echo 0; }
  # Starts the program on the fresh data folder $1 with a blank notebook open
  # and saved; the page is held as velloraHold($2) says.
  launch() {
    export XDG_DATA_HOME=$tmp/data-$1 XDG_CACHE_HOME=$tmp/cache-$1
    rm -f "$tmp/out" "$tmp/err"
    echo "window.velloraHold(\"$2\"); ${3:-}" >"$tmp/hold.js"
    "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/drop-probe.js \
      tests/desktop/held-input-probe.js "$tmp/hold.js" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    wait_for 120 page_said "board ready" && wait_for 60 traced "reply lesson_save 200" && return 0
    failure "$1: the notebook never opened"
    kill "$pid"
    wait "$pid" 2>/dev/null
    return 1
  }
  # A text box opened with the text tool (which the page picked, see
  # velloraTextFirst) at screen point $1 $2, with the keyboard in it; the pen
  # is the tool again.
  open_text_box() {
    xdotool mousemove "$1" "$2" click 1
    wait_for 20 page_said "typing in a text box" || { failure "no text box took the keyboard"; return 1; }
  }
  # After the close request: the program ends, or still shows the close's question after $1 s.
  ended_or_asking() {
    wait_for "$1" gone && return 0
    [[ -n $(last_said question) ]] && question=$(last_said question) && return 0
    return 1
  }
  verbose() { [[ -z ${STARVED_INPUT_VERBOSE:-} ]] || grep -a "close\|held\|vellora-drop\|input" "$tmp/err" "$tmp/out"; }

  # 1. Keys typed into a text box, then the close at once.
  if launch keys keys "window.velloraTextFirst();"; then
    if open_text_box 1250 330; then
      xdotool type --delay 40 abcd
      "$build/vellora-xclose" Vellora >/dev/null 2>&1
      question=
      if ended_or_asking 60; then
        if gone; then
          texts=$(saved_texts)
          [[ $texts == abcd ]] && pass "keys typed as a starved page is closed are all saved" ||
            failure "keys \"abcd\" typed as a starved page is closed were saved as \"$texts\", with no word"
        else
          pass "keys typed as a starved page is closed keep the question showing ($question)"
        fi
      else
        failure "after keys typed as a starved page is closed, the window stays with no question (texts: $(last_said texts))"
      fi
    fi
    running && kill "$pid"
    wait "$pid" 2>/dev/null
    verbose
  fi

  # 2. A key typed into a text box, a stroke drawn away from where the
  # question shows, then the close at once.
  if launch stroke-after-key keys "window.velloraTextFirst();"; then
    if open_text_box 1250 330; then
      moves=(key x mousemove 1150 720 mousedown 1)
      for ((i = 1; i <= 14; i++)); do moves+=(mousemove $((1150 + i * 10)) $((720 + (i % 3) * 6))); done
      xdotool "${moves[@]}" mouseup 1
      "$build/vellora-xclose" Vellora >/dev/null 2>&1
      question=
      if ended_or_asking 60; then
        if gone; then
          strokes=$(saved_strokes)
          ((strokes == 1)) && pass "a stroke drawn as a starved page is closed is saved" ||
            failure "a stroke drawn as a starved page is closed was lost ($strokes strokes saved), with no word"
        else
          pass "a stroke drawn as a starved page is closed keeps the question showing ($question)"
        fi
      else
        failure "a stroke drawn as a starved page is closed left the window with no question and the stroke $(last_said board)"
      fi
    fi
    running && kill "$pid"
    wait "$pid" 2>/dev/null
    verbose
  fi

  # 3. Keys typed right after the click that opens a text box, the page held
  # at the click's press.
  if launch press-then-keys press "window.velloraTextFirst();"; then
    xdotool mousemove 1250 330 click 1 type --delay 40 abcd
    wait_for 30 page_said "typing in a text box"
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    question=
    if ended_or_asking 60 && gone; then
      texts=$(saved_texts)
      [[ $texts == abcd ]] && pass "keys typed after a click on a page held at its press land in its text box, in order" ||
        failure "\"abcd\" typed after a click on a page held at its press was saved as \"$texts\""
    else
      failure "keys typed after a click on a page held at its press left the window open (question: $question)"
    fi
    running && kill "$pid"
    wait "$pid" 2>/dev/null
    verbose
  fi

  # 4. A line drawn on into a zigzag, the page held 2 s on the way.
  if launch zigzag stroke; then
    moves=(mousemove 500 450 mousedown 1)
    for ((i = 1; i <= 15; i++)); do moves+=(sleep 0.008 mousemove $((500 + i * 10)) 450); done
    for ((i = 1; i <= 16; i++)); do moves+=(sleep 0.008 mousemove $((650 + i * 10)) $((450 + (i % 2) * 80))); done
    xdotool "${moves[@]}" mouseup 1
    if wait_for 30 bash -c "cat '$tmp/out' '$tmp/err' | grep -aq 'vellora-drop: board strokes [1-9]\|vellora-drop: board .*shapes [1-9]'"; then
      board=$(last_said board)
      read -r w h < <(sed -n 's/.*boxes \([0-9]*\)x\([0-9]*\).*/\1 \2/p' <<<"$board")
      [[ $board == "strokes 1 shapes 0"* ]] && ((${h:-0} >= 60)) && pass "a zigzag drawn on a page held busy in its middle stays a zigzag ($board)" ||
        failure "a zigzag drawn on a page held busy in its middle was stored as: $board"
    else
      failure "the zigzag was not stored: $(last_said board)"
    fi
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    wait_for 60 gone || kill "$pid"
    wait "$pid" 2>/dev/null
    verbose
  fi
  counted
  exit
fi

build=${1:-build}
label="starved input window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose || exit 1
installed xdotool jq || exit 1
run_inner_under_xvfb 400 "$0" "$build"

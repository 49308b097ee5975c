#!/usr/bin/env bash
# A close asked for while a name is on its way into a prompt. The real
# window under Xvfb with openbox, on the home screen (page scripts
# held-input-probe.js and prompt-probe.js), driven with xdotool: the prompt
# for a new folder's name opened with "Thư mục mới", "Lop6" and Return
# typed into it, and the close sent at once, on a page held at the first key
# and once the close request has reached it. The keys reach the prompt, not
# a question put in its place, the folder is made, and the close goes on:
# the program ends, with the folder saved.
#
#   tests/desktop/close-prompt-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="close prompt window"
  source tests/desktop/lib.sh
  probe=vellora-drop
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
  running() { kill -0 "$pid" 2>/dev/null; }
  gone() { ! running; }
  echo 'window.velloraHold("keys");' >"$tmp/hold.js"
  "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/held-input-probe.js \
    tests/desktop/prompt-probe.js "$tmp/hold.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  if wait_for 120 printed "new folder at" && wait_for 60 printed "folders"; then
    main=$(xdotool search --onlyvisible --name '^Vellora$' | head -1)
    click_page_at "$(point_of "new folder")"
    if wait_for 20 printed 'prompt ""'; then
      xdotool type --delay 40 Lop6
      xdotool key Return
      "$build/vellora-xclose" Vellora >/dev/null 2>&1
      if wait_for 60 gone; then
        pass "the close goes on once the name on its way has reached its prompt"
        grep -rqa Lop6 "$XDG_DATA_HOME" && pass "the folder named on the way is saved" ||
          failure "the folder \"Lop6\" was not saved ($(said folders | sed 's/.*: folders //'))"
      else
        failure "the close did not go on: the prompt shows $(said prompt | sed 's/.*: prompt //'), the question \"$(said question | sed 's/.*: question //')\""
      fi
    else
      failure "\"Thư mục mới\" showed no prompt"
    fi
  else
    failure "the home screen never showed \"Thư mục mới\""
  fi
  running && kill "$pid"
  wait "$pid" 2>/dev/null
  [[ -z ${CLOSE_PROMPT_VERBOSE:-} ]] || grep -a "close\|held\|vellora-drop" "$tmp/err" "$tmp/out"
  counted
  exit
fi

build=${1:-build}
label="close prompt window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose || exit 1
installed xdotool || exit 1
run_inner_under_xvfb 300 "$0" "$build"

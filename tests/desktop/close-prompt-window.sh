#!/usr/bin/env bash
# A close asked for while typed text is on its way into a field. The real
# window under Xvfb with openbox (page scripts held-input-probe.js and
# prompt-probe.js), driven with xdotool, once for each field, the close
# sent at once after the keys, on a page held at the first key and once the
# close request has reached it:
#   - the prompt for a new folder's name, opened with "Thư mục mới" on the
#     home screen: "Lop6" and Return, and again with Ctrl+A first, after
#     which the close's question comes while the prompt is still empty;
#   - a blank notebook's title field: "Toan 7A" in place of its title, and Return;
#   - the formula dialog's field: "x^{2}+1" in place of its formula, and
#     Ctrl+Return, which puts the formula on the page;
#   - the command search's field, on the board: "thuoc ke", whose letters
#     h and e would pick tools on the board.
# The keys reach the field, not a question put in its place, nor the board;
# the close goes on (the program ends), with what they made saved: the
# folder, the notebook's title in its file and in the library, the formula
# on its page; the search field holds every key, in order, and the tool is
# the one the notebook opened with.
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
  # What the page said last under $1, without its key.
  last_said() { said "$1 " | sed "s/.*$probe: $1 //"; }
  echo 'window.velloraHold("keys");' >"$tmp/hold.js"

  # The folder named on the way is saved.
  prompt_saved() {
    grep -rqa Lop6 "$XDG_DATA_HOME" && pass "the folder named on the way is saved" ||
      failure "the folder \"Lop6\" was not saved ($(last_said folders))"
  }
  # The notebook's new title is in its file and in the library.
  title_saved() {
    local title listed
    title=$(saved_notebooks | jq -r .title)
    listed=$("$build/vellora-cli" --data-dir "$data" invoke library_list '{"all":true}' | jq -r '.[].title' 2>&1)
    [[ $title == "Toan 7A" && $listed == "Toan 7A" ]] && pass "the title typed on the way is saved, in the library too" ||
      failure "the title \"Toan 7A\" was saved as \"$title\", listed as \"$listed\""
  }
  # The formula placed on the way is on the notebook's page.
  formula_saved() {
    local formulas
    formulas=$(saved_notebooks | jq -r '[.pages[].beautifiedItems[]? | select(.isFormula) | .latex] | join(" ")')
    [[ $formulas == "x^{2}+1" ]] && pass "the formula placed on the way is saved" ||
      failure "the formula \"x^{2}+1\" was not saved (formulas saved: \"$formulas\")"
  }
  # Every key reached the search field, in order, and none picked a tool.
  search_saved() {
    local held tool
    held=$(last_said search) tool=$(last_said tool)
    [[ $held == '"thuoc ke"' && $tool == "$tool_before" ]] && pass "the search field took every key, in order, and the board none" ||
      failure "the search field held $held at the end, and the tool went from $tool_before to $tool"
  }

  # close_while_typing FIELD KEYS...: in a fresh data folder, clicks FIELD
  # once the page says where it is, sends KEYS (xdotool's words, "--" between
  # two of them), and asks to close at once.
  close_while_typing() {
    local field=$1 at
    shift
    label="close prompt window ($field: $(sed 's/ *--delay [0-9]*//g; s/ -- /, /g' <<<"$*"))"
    export XDG_DATA_HOME=$tmp/data-$field XDG_CACHE_HOME=$tmp/cache-$field
    data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
    echo "window.velloraCloseField = \"$field\";" >"$tmp/field.js"
    "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/held-input-probe.js "$tmp/field.js" \
      tests/desktop/prompt-probe.js "$tmp/hold.js" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    [[ $field == prompt ]] && at="new folder" || at="field $field"
    if wait_for 120 printed "$at at" && { [[ $field != prompt ]] || wait_for 60 printed "folders"; }; then
      main=$(xdotool search --onlyvisible --name '^Vellora$' | head -1)
      click_page_at "$(point_of "$at")"
      if [[ $field == prompt ]] && ! wait_for 20 printed 'prompt ""'; then
        failure "\"Thư mục mới\" showed no prompt"
      else
        tool_before=$(last_said tool)
        local step=()
        for word in "$@" --; do
          if [[ $word == -- ]]; then
            xdotool "${step[@]}"
            step=()
          else
            step+=("$word")
          fi
        done
        "$build/vellora-xclose" Vellora >/dev/null 2>&1
        if wait_for 60 gone; then
          pass "the close goes on once the keys on their way have reached the $field field"
          "${field}_saved"
        else
          failure "the close did not go on: the $field field holds $(last_said "$field"), the question \"$(last_said question)\""
        fi
      fi
    else
      failure "the $field field never showed ($(window_said | grep -a "$probe: no" | tail -1))"
    fi
    running && kill "$pid"
    wait "$pid" 2>/dev/null
    [[ -z ${CLOSE_PROMPT_VERBOSE:-} ]] || grep -a "close\|held\|vellora-drop" "$tmp/err" "$tmp/out"
  }

  close_while_typing prompt type --delay 40 Lop6 -- key Return
  # The field's text chosen first, as a teacher replacing a name does: the
  # close's question then comes while the prompt is still empty.
  close_while_typing prompt key ctrl+a -- type --delay 40 Lop6 -- key Return
  close_while_typing title key ctrl+a -- type --delay 40 "Toan 7A" -- key Return
  close_while_typing formula key ctrl+a -- type --delay 40 "x^{2}+1" -- key ctrl+Return
  close_while_typing search type --delay 40 "thuoc ke"
  counted
  exit
fi

build=${1:-build}
label="close prompt window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-cli vellora-xclose || exit 1
installed xdotool jq || exit 1
run_inner_under_xvfb 600 "$0" "$build"

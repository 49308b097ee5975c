#!/usr/bin/env bash
# A right-click in a typed field shows the web view's own menu (cut, copy,
# paste); the menu takes the button's release, and the page still gets it.
# The real window under Xvfb with openbox, a blank notebook open (page
# scripts drop-probe.js, held-input-probe.js and typed-menu-probe.js),
# driven with xdotool: "ab" typed into a text box, the notebook's title
# field, the prompt for a new folder's name and the formula dialog's field,
# each right-clicked (the menu shows and is left with Escape), each followed
# by a drag on the board:
#   - every drag is drawn from its press, its whole length;
#   - the text box takes "cd" typed at its end after the menu, in order;
#   - the close then goes at once, with no question about input on its way.
# Then the shipped program, build/vellora, which runs no page script, the
# same for a text box: driven by keys and by points of its window, and
# checked by what it saves, the close ending it with nothing asked.
#
#   tests/desktop/typed-menu-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="typed menu window"
  source tests/desktop/lib.sh
  probe=vellora-drop
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
  page_said() { window_said | grep -aq "vellora-drop: $1\$"; }
  last_said() { window_said | grep -a "vellora-drop: $1" | tail -1 | sed "s/.*vellora-drop: $1 *//"; }
  running() { kill -0 "$pid" 2>/dev/null; }
  gone() { ! running; }
  strokes_said() { last_said "board strokes" | awk '{print $1}'; }
  has_strokes() { [[ $(strokes_said) == "$1" ]]; }
  # The width of the board's last stroke, as the page said it last.
  last_width() { last_said "board strokes" | awk '{print $NF}' | cut -dx -f1; }
  saved_texts() { saved_notebooks | jq -r '[.pages[].texts[].text] | join(" ")' 2>/dev/null; }
  saved_widths() { saved_notebooks | jq -r '[.pages[].strokes[] | (.bbox[2] - .bbox[0]) | floor] | join(" ")' 2>/dev/null; }
  menu_window_shown() { [[ -n $(windows_of_type POPUP_MENU) ]]; }
  menu_window_gone() { ! menu_window_shown; }
  menus_shown() { lines_matching "vellora-trace [0-9]* context-menu editing"; }
  # Right-clicks screen point $1 $2 and leaves the web view's menu with Escape
  # once it shows.
  menu_at() {
    local menus
    menus=$(menus_shown)
    xdotool mousemove "$1" "$2" click 3
    wait_for_line 20 "vellora-trace [0-9]* context-menu editing" "$menus" || { failure "$3: no menu showed"; return 1; }
    # The menu is a window of its own; Escape before it shows would go to the page.
    wait_for 10 menu_window_shown
    xdotool key Escape
  }
  # Drags 140 px across the board at screen height $1.
  drag_at() {
    local moves=(mousemove 1150 "$1" mousedown 1)
    for ((i = 1; i <= 14; i++)); do moves+=(mousemove $((1150 + i * 10)) $(($1 + (i % 3) * 6))); done
    xdotool "${moves[@]}" mouseup 1
  }
  # Checks that the drag after the menu in field $1 is stroke $2, drawn whole.
  drawn_whole() {
    if wait_for 20 has_strokes "$2"; then
      local w
      w=$(last_width)
      ((w >= 120)) && pass "after the menu in $1 a drag is drawn from its press (${w} px of 140)" ||
        failure "after the menu in $1 a 140 px drag drew ${w} px: its press was lost"
    else
      failure "after the menu in $1 a drag drew no stroke ($(last_said "board strokes"))"
    fi
  }

  export XDG_DATA_HOME=$tmp/data-host XDG_CACHE_HOME=$tmp/cache-host
  echo "window.velloraTextFirst();" >"$tmp/text-first.js"
  "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/drop-probe.js \
    tests/desktop/held-input-probe.js tests/desktop/typed-menu-probe.js "$tmp/text-first.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  if wait_for 120 page_said "board ready" && wait_for 60 has_strokes 0; then
    main=$(xdotool search --onlyvisible --name '^Vellora$' | head -1)
    # 1. A text box: "ab", the menu, then "cd".
    xdotool mousemove 1250 330 click 1
    if wait_for 20 page_said "typing in a text box"; then
      xdotool type --delay 60 ab
      # The right-click put the caret where it pressed.
      menu_at 1250 330 "a text box" && xdotool key End type --delay 60 cd
      wait_for 10 bash -c "cat '$tmp/out' '$tmp/err' | grep -a 'vellora-drop: texts' | tail -1 | grep -q 'cd\"'"
      # What the menu may break is the text typed after it; the order of the
      # first two keys is the text box's own (on a loaded machine its first
      # key may move the caret).
      texts=$(last_said texts)
      [[ $texts == '"'[ab][ab]'cd"' ]] && pass "the text box takes keys typed after the menu in order ($texts)" ||
        failure "\"ab\", the menu, then \"cd\" typed into a text box became $texts"
      drag_at 600
      drawn_whole "a text box" 1
    else
      failure "no text box took the keyboard"
    fi
    # 2-4. The title field, a folder's name, a formula: each shows once the
    # drag before it is stored. A dialog's field is left with Escape, which
    # closes the dialog, before the drag.
    n=1
    for field in title prompt formula; do
      n=$((n + 1))
      if ! wait_for 30 printed "field $field at"; then
        failure "the $field field never showed"
        break
      fi
      read -r x y < <(on_screen "$(point_of "field $field")")
      xdotool mousemove "$x" "$y" click 1 key End
      xdotool type --delay 60 ab
      menu_at "$x" "$y" "the $field field" || break
      [[ $field == title ]] || { wait_for 10 menu_window_gone; xdotool key Escape; }
      drag_at $((600 + n * 40))
      drawn_whole "the $field field" "$n"
    done
    wait_for 20 printed "field none"
    questions=$(lines_matching "vellora-drop: question ")
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    if wait_for 60 gone; then
      asked=$(($(lines_matching "vellora-drop: question ") - questions))
      ((asked == 0)) && pass "after the menus the close asks nothing" ||
        failure "after the menus the close asked: $(last_said question)"
      widths=$(saved_widths)
      [[ $(saved_texts) == [ab][ab]cd && $(wc -w <<<"$widths") == 4 ]] && pass "the text and the four drags are saved ($widths)" ||
        failure "saved: texts \"$(saved_texts)\", strokes $widths"
    else
      failure "the close left the window open: $(last_said question)"
    fi
  else
    failure "the notebook never opened"
  fi
  running && kill "$pid"
  wait "$pid" 2>/dev/null
  [[ -z ${TYPED_MENU_VERBOSE:-} ]] || grep -a "context-menu\|menu-button\|vellora-drop\|close" "$tmp/err" "$tmp/out"

  # The shipped program, which runs no page script: driven by keys and by
  # points of its window, and read back from what it saves. Ctrl+K's
  # command search makes a notebook and picks each tool by its words.
  export XDG_DATA_HOME=$tmp/data-program XDG_CACHE_HOME=$tmp/cache-program
  label="typed menu window (program)"
  data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
  "$build/vellora" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  saved_count() { saved_notebooks | jq -r "[.pages[].$1[]] | length" 2>/dev/null; }
  saved_holds() { [[ $(saved_texts) == $1 ]]; }
  has_saved_strokes() { [[ $(saved_count strokes) == "$1" ]]; }
  if wait_for 120 program_started && wait_for 30 window_shown; then
    main=$(xdotool search --onlyvisible --name '^Vellora$' | head -1)
    focus_window "$main"
    command_search "tao so moi"
    sleep 1.5
    xdotool type --delay 40 Menu
    xdotool key Return
    # A point on the new notebook's page, as the window of 1440 x 900 lays it
    # out: a text box goes where the text tool clicks.
    read -r bx by < <(on_screen "700 400")
    if wait_for 30 notebook_shown; then
      command_search "o van ban"
      sleep 1
      xdotool mousemove "$bx" "$by" click 1
      sleep 1
      xdotool type --delay 60 ab
      if wait_for 30 saved_holds "ab"; then
        if wait_for 10 menu_window_gone && xdotool mousemove "$bx" "$by" click 3 && wait_for 20 menu_window_shown; then
          xdotool key Escape
          wait_for 10 menu_window_gone
          xdotool key End type --delay 60 cd
          wait_for 30 saved_holds abcd
          texts=$(saved_texts)
          [[ $texts == abcd ]] && pass "the text box takes keys typed after the menu in order ($texts)" ||
            failure "\"ab\", the menu, then \"cd\" typed into a text box was saved as \"$texts\""
        else
          failure "a right-click in the text box showed no menu"
        fi
        command_search "but viet tay"
        sleep 1
        drag_at 760
        if wait_for 30 has_saved_strokes 1; then
          w=$(saved_widths)
          ((w >= 120)) && pass "after the menu a drag is drawn from its press (${w} px of 140)" ||
            failure "after the menu a 140 px drag drew ${w} px: its press was lost"
        else
          failure "after the menu a drag drew no stroke (strokes saved: $(saved_count strokes))"
        fi
      else
        failure "no text box took \"ab\" (texts saved: \"$(saved_texts)\")"
      fi
    else
      failure "the command search made no notebook"
    fi
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    # What the close would ask keeps the window open: the program ending is the
    # close asking nothing.
    if wait_for 60 gone; then
      pass "after the menu the close asks nothing"
      [[ $(saved_texts) == abcd && $(saved_count strokes) == 1 ]] && pass "the text and the drag are saved" ||
        failure "saved: texts \"$(saved_texts)\", strokes $(saved_widths)"
    else
      failure "after the menu the close left the window open"
    fi
  else
    failure "the program never showed its window"
  fi
  running && kill "$pid"
  wait "$pid" 2>/dev/null
  counted
  exit
fi

build=${1:-build}
label="typed menu window"
source tests/desktop/lib.sh
built "$build" vellora vellora-test-host vellora-xclose || exit 1
installed xdotool jq || exit 1
run_inner_under_xvfb 480 "$0" "$build"

#!/usr/bin/env bash
# A press the page never tells of holds no input, and a press the page is
# slow to have holds the input behind it whole, however long the page
# takes. The real window under Xvfb with openbox, a blank notebook open
# (page scripts drop-probe.js, held-input-probe.js and press-probe.js),
# driven with xdotool: a table of presses, each followed 100 ms later by a
# zigzag of 40 moves drawn with the highlighter on the board:
#   - a double and a triple click on the board, two quick strokes from one
#     point (an arrow's head), a double click in a text box, on the title
#     field and on a ribbon tab: GTK gives the second click as a plain
#     press and one of the double kind, of which the view passes one on;
#   - a click in an embedded frame whose page did not load;
#   - a click on the zoom box, whose list takes the release, left with
#     Escape; the Menu key while the main button selects in the title field,
#     the menu taking the release;
# each zigzag is stored with every point, its press reaching the page
# promptly (each press's lag is printed); and a zigzag begun while the page
# is busy 4 s keeps every point. Keys typed into a text box while the page
# is busy 9 s (its handler of the first key holds it) all arrive, in order,
# once it is free.
# Then the shipped program, build/vellora, which runs no page script: a
# double and a triple click and an arrow's head on its board, each followed
# by a zigzag, checked by what it saves.
#
#   [PRESS_CASES="NAME..."] tests/desktop/press-window.sh [BUILD_DIR]
#
# PRESS_CASES runs only the cases named (board-double board-triple
# arrow-head text-box title ribbon-tab frame zoom-box menu-key busy
# busy-keys), in the test host only.
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="press window"
  source tests/desktop/lib.sh
  probe=vellora-press
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
  running() { kill -0 "$pid" 2>/dev/null; }
  moves=40
  all_cases="board-double board-triple arrow-head text-box title ribbon-tab frame zoom-box menu-key busy busy-keys"
  # Draws the zigzag from screen point $1 $2; says when it started, in ms.
  zigzag_at() {
    local drawn=(mousemove "$1" "$2" mousedown 1) i
    for ((i = 1; i <= moves; i++)); do drawn+=(sleep 0.005 mousemove $(($1 + i * 10)) $(($2 + (i % 2) * 40))); done
    date +%s%3N
    xdotool "${drawn[@]}" mouseup 1
  }
  double_click() { xdotool mousemove "$1" "$2" click --repeat "${3:-2}" --delay 120 1; }
  popup_shown() { [[ -n $(windows_of_type '\(COMBO\|POPUP_MENU\|DROPDOWN_MENU\)') ]]; }
  popup_gone() { ! popup_shown; }
  typed_whole() { [[ $(said "typed ") == *": typed $1" ]]; }
  # The press each case makes at screen point $2 $3.
  press() {
    local x=$2 y=$3
    case $1 in
      board-double | title | ribbon-tab) double_click "$x" "$y" ;;
      board-triple) double_click "$x" "$y" 3 ;;
      arrow-head)
        xdotool mousemove "$x" "$y" mousedown 1 mousemove $((x + 30)) $((y - 20)) mouseup 1 sleep 0.12 \
          mousemove "$x" "$y" mousedown 1 mousemove $((x + 30)) $((y + 20)) mouseup 1
        ;;
      text-box)
        xdotool mousemove "$x" "$y" click 1
        wait_for 20 printed "text box at" || return 1
        xdotool type --delay 40 "ab cd"
        read -r x y < <(on_screen "$(point_of "text box")")
        double_click "$x" "$y"
        ;;
      frame) xdotool mousemove "$x" "$y" click 1 ;;
      zoom-box)
        # Held as a hand holds a click, until the list shows and takes the release.
        xdotool mousemove "$x" "$y" mousedown 1
        wait_for 10 popup_shown || { xdotool mouseup 1; return 1; }
        xdotool mouseup 1 key Escape
        wait_for 10 popup_gone
        ;;
      menu-key)
        xdotool mousemove $((x - 30)) "$y" mousedown 1 sleep 0.1 mousemove $((x - 10)) "$y" mousemove "$x" "$y" sleep 0.2 key Menu
        wait_for 10 popup_shown || { xdotool mouseup 1; return 1; }
        xdotool mouseup 1 key Escape
        wait_for 10 popup_gone
        ;;
      busy) wait_for 10 printed "busy armed" ;;
      busy-keys)
        xdotool mousemove "$x" "$y" click 1
        wait_for 20 printed "keys busy armed" || return 1
        # The first key makes the page busy; the rest, and a pause, fall
        # inside the 9 s it stays so.
        xdotool type --delay 120 "bai hoc so 9"
        sleep 2
        xdotool type --delay 120 " xong"
        if printed "keys busy over"; then
          failure "busy-keys: the page was free again before the last key was typed"
        elif wait_for 30 typed_whole "bai hoc so 9 xong"; then
          pass "busy-keys: every key typed while the page was busy 9 s arrived, in order, once it was free"
        else
          failure "busy-keys: the keys typed while the page was busy 9 s gave \"$(said "typed " | sed 's/.*: typed //')\""
        fi
        ;;
    esac
  }

  # An address of this machine that takes the connection and never
  # answers, as a page that does not load: the embedded frame's.
  python3 -c '
import socket
server = socket.create_server(("127.0.0.1", 0))
print(server.getsockname()[1], flush=True)
taken = []
while True:
    taken.append(server.accept()[0])
' >"$tmp/port" &
  silent=$!
  wait_for 10 test -s "$tmp/port"
  {
    echo "window.velloraFrameAddress = \"https://127.0.0.1:$(cat "$tmp/port")/\";"
    [[ -z ${PRESS_CASES:-} ]] || echo "window.velloraPressCases = \"$PRESS_CASES\".split(\" \");"
  } >"$tmp/frame-address.js"

  export XDG_DATA_HOME=$tmp/data-host XDG_CACHE_HOME=$tmp/cache-host
  "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/drop-probe.js \
    tests/desktop/held-input-probe.js tests/desktop/press-probe.js "$tmp/frame-address.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  lags=()
  case_said() { said "case " | sed 's/.*: case //'; }
  next_case() { [[ $(case_said) != "$1 "* && -n $(case_said) ]]; }
  if wait_for 120 printed "case "; then
    main=$(xdotool search --onlyvisible --name '^Vellora$' | head -1)
    n=0 name=""
    # Each case is set up once the zigzag before it is stored.
    while wait_for 30 next_case "$name"; do
      read -r name _ px py _ zx zy <<<"$(case_said)"
      [[ $name == none ]] && break
      n=$((n + 1))
      read -r sx sy < <(on_screen "$px $py")
      read -r zx zy < <(on_screen "$zx $zy")
      if ! press "$name" "$sx" "$sy"; then
        failure "$name: the press could not be made"
        break
      fi
      sleep 0.1
      started=$(zigzag_at "$zx" "$zy")
      if wait_for 30 printed "zigzag $n points"; then
        points=$(said "zigzag $n points" | awk '{print $NF}')
        ((points == moves + 1)) && pass "$name: the zigzag after it kept all $points points" ||
          failure "$name: the zigzag after it kept $points points of $((moves + 1))"
      else
        failure "$name: the zigzag after it was not stored"
        break
      fi
      # The first press the page had once the zigzag was begun.
      down=$(window_said | grep -ao "$probe: down at [0-9]*" | awk -v t="$started" '$NF >= t {print $NF; exit}')
      if [[ $name != busy ]]; then
        lag=$((${down:-0} - started))
        lags+=("$name ${lag} ms")
        ((lag >= 0 && lag < 1000)) && pass "$name: the zigzag's press reached the page ${lag} ms after it was made" ||
          failure "$name: the zigzag's press reached the page ${lag} ms after it was made"
      fi
    done
    cases=$(wc -w <<<"${PRESS_CASES:-$all_cases}")
    ((n == cases)) || failure "only $n of $cases cases were reached"
    echo "$label: lags: $(IFS=,; echo "${lags[*]}")"
  else
    failure "the notebook never opened ($(window_said | tail -3 | tr '\n' ' '))"
  fi
  running && kill "$pid"
  wait "$pid" 2>/dev/null
  kill "$silent"
  [[ -z ${PRESS_VERBOSE:-} ]] || window_said | grep -a "vellora-press\|vellora-trace"

  if [[ -n ${PRESS_CASES:-} ]]; then
    counted
    exit
  fi

  # The shipped program, which runs no page script: driven by keys and by
  # points of its window, and read back from what it saves. Ctrl+K's
  # command search makes a notebook and picks the highlighter.
  export XDG_DATA_HOME=$tmp/data-program XDG_CACHE_HOME=$tmp/cache-program
  label="press window (program)"
  data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
  "$build/vellora" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  # The points of each saved zigzag, one a line.
  saved_zigzags() {
    saved_notebooks | jq -r '.pages[].strokes[] | select(.bbox[2] - .bbox[0] >= 200) | .points | length / 3' 2>/dev/null
  }
  has_zigzags() { (($(saved_zigzags | wc -l) >= $1)); }
  if wait_for 120 program_started && wait_for 30 window_shown; then
    main=$(xdotool search --onlyvisible --name '^Vellora$' | head -1)
    focus_window "$main"
    command_search "tao so moi"
    sleep 1.5
    xdotool type --delay 40 Ve
    xdotool key Return
    if wait_for 30 notebook_shown; then
      command_search "da quang"
      sleep 1
      # Points on the new notebook's page, as the window of 1440 x 900 lays it out.
      n=0
      for name in board-double board-triple arrow-head; do
        n=$((n + 1))
        read -r sx sy < <(on_screen "$((500 + n * 90)) 330")
        read -r zx zy < <(on_screen "420 $((420 + n * 50))")
        press "$name" "$sx" "$sy"
        sleep 0.1
        zigzag_at "$zx" "$zy" >/dev/null
        if wait_for 30 has_zigzags "$n"; then
          points=$(saved_zigzags | sed -n "${n}p")
          ((points == moves + 1)) && pass "$name: the zigzag after it kept all $points points" ||
            failure "$name: the zigzag after it kept $points points of $((moves + 1))"
        else
          failure "$name: the zigzag after it was not saved"
          break
        fi
      done
    else
      failure "the command search made no notebook"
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
label="press window"
source tests/desktop/lib.sh
built "$build" vellora vellora-test-host || exit 1
installed xdotool jq || exit 1
run_inner_under_xvfb 480 "$0" "$build"

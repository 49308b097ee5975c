#!/usr/bin/env bash
# Desktop input test: drives the real window (test host, page script
# input-probe.js) with xdotool and xclip under Xvfb, and reads back what the
# board stored: a fast stroke keeps every motion, a PNG on the clipboard
# pasted over the board becomes a picture, a right-click shows no menu of
# the web view and leaves no pen down; with large text the first stroke of
# the session lands under the pen; keys the page leaves alone are named once
# in the close request; every button of a mouse pressed on the board
# leaves the page counting what the window counts, only the main one draws.
#
#   tests/desktop/input-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="input window"
  source tests/desktop/lib.sh
  said() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -ao "vellora-input: .*" | sed 's/^vellora-input: //'; }
  said_line() { said | grep -q "^$1"; }
  last_stroke() { said | grep "^stroke " | tail -1; }
  strokes() { said | grep -c "^stroke "; }
  viewable() { xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}' | while read -r w; do
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && echo "$w"; done | sort; }

  # Starts the program with a fresh data folder named $1; extra environment after it.
  launch() {
    export XDG_DATA_HOME=$tmp/data-$1 XDG_CACHE_HOME=$tmp/cache-$1
    rm -f "$tmp/out" "$tmp/err"
    env "${@:2}" "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/input-probe.js >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    wait_for 60 said_line "board ready" || { failure "$1: the board never opened: $(said | tail -1)"; return 1; }
    # The window sits at the screen's corner with no frame: page pixels are screen pixels.
    xdotool mousemove 700 500
  }
  quit() {
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || kill "$pid"
    wait "$pid" 2>/dev/null
  }
  # Waits for stroke number $1 to be stored.
  stroke_stored() { wait_for 20 bash -c "[[ \$(cat '$tmp/out' '$tmp/err' | grep -ac 'vellora-input: stroke ') -ge $1 ]]"; }

  if launch plain; then
    # 1. 120 moves 8 ms apart: every one reaches the stroke (the smoothing
    # stores two points a move). A view that merges motions keeps about one a
    # display frame however often it is tried, while a busy machine can only
    # lose a few more: up to three strokes are drawn and the best one counts.
    best=0
    for ((try = 1; try <= 3 && best < 228; try++)); do
      count=$(strokes)
      y=$((150 + try * 60))
      moves=(mousemove 300 $y mousedown 1)
      for ((i = 1; i <= 120; i++)); do moves+=(sleep 0.008 mousemove $((300 + i * 6)) $((y + (i % 20) * 2))); done
      xdotool "${moves[@]}" mouseup 1
      stroke_stored $((count + 1)) || break
      points=$(last_stroke | awk '{print $4}')
      ((points > best)) && best=$points
    done
    if ((best > 0)); then
      ((best >= 228)) && pass "a fast stroke kept its motions ($best points)" ||
        failure "a fast stroke of 120 moves stored at most $best points in three tries, not 228 or more ($(said | grep '^up after' | tail -1))"
    else
      failure "the fast stroke was not stored"
    fi

    # 3. A right-click on the board opens no menu of the web view, and after
    # Escape the pen is not down: a later drag draws itself, not a line from
    # the right-click.
    # Whether the web view shows a menu is settled by the time the page has
    # had the click (a menu it kept from opening never comes) and, when it
    # let it through, the host has emptied the menu or kept editing entries.
    before=$(viewable)
    heard=$(lines_matching "vellora-input: contextmenu ") menus=$(lines_matching "vellora-trace .* context-menu ")
    xdotool mousemove 500 600 click 3
    wait_for_line 10 "vellora-input: contextmenu " "$heard" || failure "the page did not hear the right-click"
    said | grep "^contextmenu " | tail -1 | grep -q "prevented true" || wait_for_line 10 "vellora-trace .* context-menu " "$menus"
    host_menu=$(window_said | grep -a "vellora-trace .* context-menu " | tail -n +$((menus + 1)) | sed 's/.* context-menu //')
    after=$(viewable)
    [[ $before == "$after" && $host_menu != *editing* ]] && pass "a right-click opened no menu" ||
      failure "a right-click opened a window: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ') ${host_menu:+(the host kept: $host_menu)}"
    xdotool key Escape
    count=$(strokes)
    xdotool mousemove 900 350 mousedown 1 mousemove 930 370 mousemove 960 390 mouseup 1
    if stroke_stored $((count + 1)); then
      read -r w h < <(last_stroke | sed -n 's/.* box \([0-9]*\) \([0-9]*\).*/\1 \2/p')
      ((w <= 70 && h <= 50)) && pass "after a right-click and Escape a drag draws only itself (${w} x ${h} px)" ||
        failure "after a right-click and Escape a 60 x 40 px drag drew a ${w} x ${h} px stroke: the pen was left down"
    else
      failure "after a right-click and Escape a drag stored no stroke"
    fi

    # 2. A PNG on the clipboard, pasted over the board: a picture.
    convert -size 64x48 xc:'#3366cc' "$tmp/clip.png"
    xclip -selection clipboard -t image/png -i "$tmp/clip.png"
    xdotool mousemove 700 500 key ctrl+v
    wait_for 20 said_line "pictures 1" && pass "a pasted PNG became a picture" ||
      failure "a PNG pasted over the board placed no picture"
    [[ -n ${INPUT_WINDOW_VERBOSE:-} ]] && said
    quit
  fi

  # 4. With large text the notebook's buttons in the title row come in
  # after the board shows (the probe holds them back until the first stroke
  # ends). At this width the row has room for them only on one line: were
  # they to wrap, the board would move down and refit under a stroke just
  # drawn. The first stroke of the session lands under the pen and stays
  # there, and so does the next one.
  xdotool search --sync --onlyvisible --name '^Vellora$' windowsize 1396 768 >/dev/null 2>&1 &
  if launch large-text GDK_DPI_SCALE=1.5; then
    # The web view zooms the page with the text: a page pixel is `zoom`
    # pixels of the screen.
    wide=$(xwininfo -name Vellora | awk '/Width:/ {print $2}')
    zoom=$(said | sed -n 's/^view \([0-9]*\) .*/\1/p' | tail -1 | awk -v w="$wide" '{print w / $1}')
    pens=()
    for n in 1 2; do
      x=$((300 + n * 100)) y=$((300 + n * 50))
      pens+=("$x $y")
      xdotool mousemove $x $y mousedown 1 mousemove $((x + 20)) $((y + 10)) mousemove $((x + 40)) $((y + 20)) \
        mousemove $((x + 60)) $((y + 30)) mouseup 1
      stroke_stored $n || break
    done
    # Where the board shows both strokes once the second is stored.
    read -r -a firsts < <(said | grep "^firsts " | tail -1 | cut -d' ' -f2- |
      awk -v z="$zoom" '{for (i = 1; i <= NF; i++) printf "%d ", $i * z + 0.5; print ""}')
    for n in 1 2; do
      read -r x y <<<"${pens[n - 1]:-}"
      fx=${firsts[2 * n - 2]:-} fy=${firsts[2 * n - 1]:-}
      if [[ -z $fx ]]; then
        failure "with large text stroke $n was not stored"
        continue
      fi
      dx=$((fx - x)) dy=$((fy - y))
      ((dx * dx <= 4 && dy * dy <= 4)) && pass "with large text stroke $n starts under the pen ($fx $fy for $x $y)" ||
        failure "with large text stroke $n starts at $fx $fy on the screen, not under the pen at $x $y"
    done
    [[ -n ${INPUT_WINDOW_VERBOSE:-} ]] && said
    quit
  fi
  # 5. Keys the page leaves alone (Shift, Ctrl, a shortcut it has none for)
  # after a press on the board: the window gets each back from the view for
  # its own shortcuts, yet its close request names only what it handed the
  # page, as many presses as the page has had, and the close goes on at
  # once, with no wait for input that never comes and no question.
  if launch keys; then
    xdotool mousemove 700 500 click 1
    wait_for 20 said_line "input 1$" || failure "the page did not count the press on the board"
    back=$(lines_matching "vellora-trace .* input-came-back")
    xdotool key shift ctrl ctrl+shift+m
    wait_for 20 said_line "input 6$" || failure "the page did not count the five key presses: $(said | grep '^input' | tail -1)"
    # Once each key has come back to the window; a window that does not
    # tell the test so has had time enough for them after this wait.
    wait_for_line 20 "vellora-trace .* input-came-back" $((back + 4))
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    if wait_for 20 said_line "close request names"; then
      read -r names had < <(said | sed -n 's/^close request names \([0-9]*\) had \([0-9]*\)$/\1 \2/p' | tail -1)
      [[ -n $names && $names == "$had" ]] && pass "the close request names the $had presses the page had" ||
        failure "after a press and Shift, Ctrl and Ctrl+Shift+M the close request names ${names:-no} inputs, the page had ${had:-none}"
    else
      failure "the page did not hear the close request"
    fi
    if wait_for 60 bash -c "! kill -0 $pid 2>/dev/null"; then
      said_line "question" && failure "the close asked: $(said | grep '^question' | tail -1)" ||
        pass "the close went on without a question"
    else
      failure "the close did not go on: $(said | grep '^question' | tail -1)"
    fi
    quit
  fi
  # 6. Each button of a mouse pressed on the board (main, middle, right,
  # back, forward), then a drag and the close. Only the main button draws;
  # the page has the release of every press the window counted, so the
  # drag after them is pressed where it starts and keeps its moves, and the
  # close goes on at once, with no wait for a release and no question.
  if launch buttons; then
    count=$(strokes)
    for b in 1 2 3 8 9; do xdotool mousemove $((400 + b * 40)) 600 click "$b"; done
    moves=(mousemove 300 300 mousedown 1)
    for ((i = 1; i <= 30; i++)); do moves+=(sleep 0.008 mousemove $((300 + i * 10)) $((300 + (i % 5) * 4))); done
    xdotool "${moves[@]}" mouseup 1
    # The drag's stroke, told from the dots of the clicks by its width.
    drag() { said | grep "^stroke " | awk '$9 >= 50' | tail -1; }
    drag_stored() { [[ -n $(drag) ]]; }
    if wait_for 20 drag_stored; then
      dragged=$(drag)
      read -r fx fy w < <(sed -n 's/.* first \([0-9]*\) \([0-9]*\) box \([0-9]*\) .*/\1 \2 \3/p' <<<"$dragged")
      drawn=$(($(strokes) - count))
      ((drawn == 2)) && pass "of the five buttons only the main one drew" ||
        failure "the main, middle, right, back and forward buttons and a drag drew $drawn strokes, not 2"
      ((fx >= 298 && fx <= 302 && fy >= 298 && fy <= 302 && w >= 290)) &&
        pass "the drag after the five buttons starts where it was pressed and keeps its length ($dragged)" ||
        failure "the drag from 300 300 to 600 after the five buttons was stored as: $dragged"
    else
      failure "the drag after the five buttons was not stored: $(said | grep '^stroke ' | tail -1)"
    fi
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    if wait_for 60 bash -c "! kill -0 $pid 2>/dev/null"; then
      said_line "question" && failure "after the five buttons the close asked: $(said | grep '^question' | tail -1)" ||
        pass "after the five buttons the close went on without a question"
    else
      failure "after the five buttons the close did not go on: $(said | grep '^question' | tail -1) ($(said | grep '^close request' | tail -1))"
    fi
    quit
  fi
  counted
  exit
fi

build=${1:-build}
label="input window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose || exit 1
installed xdotool xclip || exit 1
run_inner_under_xvfb 240 "$0" "$build"

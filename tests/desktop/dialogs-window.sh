#!/usr/bin/env bash
# The toolkit's parts of the real window under Xvfb, driven by xdotool with
# the page script dialogs-probe.js: a tooltip leaves the screen when a file
# dialog opens and when a dialog of the page covers its button; the <select>
# pop-up is dark in the dark theme; the PDF open and save dialogs carry
# their own titles and belong to the window; the save dialog opens in the
# folder of the last pick and asks before replacing a file there; a name
# typed without ".pdf" gets it, and the question about replacing a file is
# asked of that full name.
#
#   tests/desktop/dialogs-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="dialogs window"
  source tests/desktop/lib.sh
  finish() {
    [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
    ((failed == 0)) || { echo "--- page"; grep -ah "vellora-dialogs" "$tmp/out" "$tmp/err" | tail -20; }
    counted
    exit
  }
  probe=vellora-dialogs
  no_tooltip() { [[ -z $(windows_of_type TOOLTIP) ]]; }
  tooltip() { [[ -n $(windows_of_type TOOLTIP) ]]; }
  popup() { [[ -n $(windows_of_type COMBO) ]]; }
  dialogs() { windows_of_type DIALOG | wc -l; }
  dialogs_are() { (($(dialogs) == $1)); }
  # The page's point "X Y" as a point of the screen.
  on_screen() {
    local ox oy
    ox=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {print $4}')
    oy=$(xwininfo -id "$main" | awk '/Absolute upper-left Y/ {print $4}')
    read -r x y <<<"$1"
    echo "$((ox + x)) $((oy + y))"
  }
  # Presses key $1 in the page once the window has the focus. (What the key
  # starts says so; F3 and F4 start a clock for a tooltip to show against,
  # so the pointer moves on at once.)
  to_page() {
    focus_window "$main" || failure "the window took no focus for $1"
    xdotool key "$1"
  }
  to_dialog() { focus_window "$1" || failure "the dialog took no focus"; }
  # Moves the pointer to the screen's point "X Y" and waits for the page to hear it.
  point_at() {
    local seen
    seen=$(lines_matching "vellora-dialogs: pointer at ")
    xdotool mousemove $1
    wait_for_line 10 "vellora-dialogs: pointer at " "$seen" || failure "the page did not hear the pointer move to $1"
  }
  title_of() { xprop -id "$1" _NET_WM_NAME | sed -n 's/.* = "\(.*\)"$/\1/p'; }
  parent_of() { xprop -id "$1" WM_TRANSIENT_FOR | awk '{print $NF}'; }
  same_window() { [[ $1 == 0x* ]] && (($1 == $2)); }
  # The mean colour of a window's area on the screen, as "R G B" (0-255).
  mean_colour() {
    local geo x y w h
    geo=$(xwininfo -id "$1")
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geo") y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geo")
    w=$(awk '/Width:/ {print $2}' <<<"$geo") h=$(awk '/Height:/ {print $2}' <<<"$geo")
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$tmp/popup.png" 2>/dev/null
    convert "$tmp/popup.png" -scale '1x1!' -depth 8 txt:- | sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' |
      awk '{printf "%d %d %d\n", $1, $2, $3}'
  }
  dark() { read -r r g b <<<"$1"; ((r < 100 && g < 100 && b < 100)); }

  mkdir -p "$tmp/docs" "$tmp/work"
  printf '%%PDF-1.4\n' >"$tmp/docs/a.pdf"
  printf 'the teacher'"'"'s old export' >"$tmp/docs/existing.pdf"
  (cd "$tmp/work" && exec "$build/vellora-test-host" "$OLDPWD/tests/desktop/page-helpers.js" "$OLDPWD/tests/desktop/settled.js" "$OLDPWD/tests/desktop/dialogs-probe.js") \
    >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  wait_for 60 printed ready || { failure "the page script did not run"; finish; }
  wait_for 30 bash -c "xwininfo -name Vellora 2>/dev/null | grep -q IsViewable"
  main=$(xwininfo -name Vellora | awk '/Window id:/ {print $4}')
  wait_for_line 60 "vellora-page: home settled" || { failure "the home screen did not settle"; finish; }

  to_page F2
  wait_for 10 printed "select at" || { failure "nothing placed"; finish; }
  button=$(on_screen "$(said "button at" | sed 's/.*button at //')")
  select_at=$(on_screen "$(said "select at" | sed 's/.*select at //')")

  # A tooltip, then a file dialog over the window: the tooltip goes.
  to_page F4
  xdotool mousemove $button
  check "a titled button shows its tooltip" wait_for 3 tooltip
  wait_for 20 dialog_shown || check "the picture dialog opened" false
  check "the tooltip is gone while the file dialog is shown" wait_for 10 no_tooltip
  "$build/vellora-xclose" --dialog
  wait_for 20 printed "file_pick_open answered 200 null"

  # The select's pop-up in the dark theme.
  to_page F8
  wait_for 10 printed dark
  xdotool mousemove $select_at click 1
  if wait_for 10 popup; then
    colour=$(mean_colour "$(windows_of_type COMBO | head -1)")
    check "the select pop-up is dark in the dark theme (mean colour $colour)" dark "$colour"
    xdotool key Escape
  else
    check "the select pop-up opened" false
  fi

  # A tooltip, then the page's own dialog over its button: the tooltip goes.
  to_page F3
  point_at "5 5"
  xdotool mousemove $button
  check "the tooltip shows again once the pointer is back" wait_for 3 tooltip
  wait_for 10 printed covered
  check "the tooltip is gone once the page covers its button" wait_for 10 no_tooltip
  xdotool mousemove 5 5

  # The PDF open dialog: its title, its parent; a file typed in is picked.
  to_page F6
  if wait_for 20 dialog_shown; then
    d=$(windows_of_type DIALOG | head -1)
    check "the open dialog is titled 'Mở tệp PDF' ($(title_of "$d"))" test "$(title_of "$d")" = "Mở tệp PDF"
    check "the open dialog belongs to the window" same_window "$(parent_of "$d")" "$main"
    to_dialog "$d"
    xdotool key ctrl+l type --delay 20 "$tmp/docs/a.pdf"
    sleep 1 # the location field completes what is typed before it takes Enter
    xdotool key Return
    check "the open dialog picked the typed file" wait_for 20 printed 'file_pick_open answered 200 {.*"name":"a.pdf"'
  else
    check "the open dialog opened" false
  fi

  # The PDF save dialog: its title, its parent, the last folder, the question.
  to_page F7
  if wait_for 20 dialog_shown; then
    d=$(windows_of_type DIALOG | head -1)
    check "the save dialog is titled 'Lưu sổ dạng PDF' ($(title_of "$d"))" test "$(title_of "$d")" = "Lưu sổ dạng PDF"
    check "the save dialog belongs to the window" same_window "$(parent_of "$d")" "$main"
    to_dialog "$d"
    # A bare name lands in the folder the dialog opened in: the last pick's.
    xdotool key ctrl+a type --delay 20 "existing.pdf"
    sleep 1
    xdotool key Return
    check "saving over a file there asks first (a second dialog)" wait_for 10 dialogs_are 2
    if dialogs_are 2; then
      q=$(windows_of_type DIALOG | grep -v "^$d\$" | head -1)
      to_dialog "$q"
      xdotool key Return
    fi
    check "the save answered with the replaced file" wait_for 20 printed 'file_pick_save answered 200 {.*"name":"existing.pdf"'
    check "picking the file wrote nothing to it" test "$(cat "$tmp/docs/existing.pdf")" = "the teacher's old export"
    dialog_shown && "$build/vellora-xclose" --dialog && "$build/vellora-xclose" --dialog
  else
    check "the save dialog opened" false
  fi

  # A name typed without ".pdf" gets it; the question is about that name.
  save_typed() {
    to_page F7
    wait_for 20 dialog_shown || return 1
    to_dialog "$(windows_of_type DIALOG | head -1)"
    xdotool key ctrl+a type --delay 20 "$1"
    sleep 1
    xdotool key Return
  }
  answers() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -ac "vellora-dialogs: file_pick_save answered"; }
  more_answers() { (($(answers) > $1)); }
  # The shown dialog whose title is $1.
  titled() { local w; for w in $(windows_of_type DIALOG); do [[ $(title_of "$w") == "$1" ]] && echo "$w"; done; }
  asked_to_replace() { [[ -n $(titled "Thay thế tệp?") ]]; }
  before=$(answers)
  if save_typed "bai"; then
    check "a name without extension is answered with .pdf" wait_for 20 more_answers "$before"
    check "  ... named 'bai.pdf'" printed 'file_pick_save answered 200 {.*"name":"bai.pdf"'
  else
    check "the save dialog opened for 'bai'" false
  fi
  last_answer() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -a "vellora-dialogs: file_pick_save answered" | tail -1; }
  # "existing" is "existing.pdf" there: asked, Enter replaces it.
  before=$(answers)
  if save_typed "existing"; then
    check "a typed name that becomes a file's there asks before replacing it" wait_for 10 asked_to_replace
    q=$(titled "Thay thế tệp?")
    check "the question belongs to the window" same_window "$(parent_of "${q:-0}")" "$main"
    [[ -n $q ]] && to_dialog "$q" && xdotool key Return
    check "replacing answers with existing.pdf" wait_for 20 more_answers "$before"
    check "  ... named existing.pdf" grep -q '"name":"existing.pdf"' <<<"$(last_answer)"
  else
    check "the save dialog opened for 'existing'" false
  fi
  # Asked again and kept: the chooser comes back, nothing is answered yet.
  before=$(answers)
  if save_typed "existing"; then
    wait_for 10 asked_to_replace && to_dialog "$(titled "Thay thế tệp?")" && xdotool key Escape
    chooser_back() { [[ -n $(titled "Lưu sổ dạng PDF") ]] && ! asked_to_replace; }
    check "keeping the file brings the save dialog back" wait_for 10 chooser_back
    check "  ... with no answer yet" test "$(answers)" = "$before"
    dialog_shown && "$build/vellora-xclose" --dialog
    check "cancelling it then answers nothing" wait_for 20 printed "file_pick_save answered 200 null"
  else
    check "the save dialog opened for 'existing' again" false
  fi
  finish
fi

build=${1:-build}
label="dialogs window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose || exit 1
build=$(cd "$build" && pwd)
run_inner_under_xvfb 240 "$0" "$build"

#!/usr/bin/env bash
# The real window on a school netbook's 1024x600 screen, and on an 800x600
# one, under Xvfb with the openbox window manager, driven by xdotool with the
# page script
# small-screen-probe.js: the window starts maximised inside the screen; with a
# notebook open every control of the bars around the board lies on the
# screen; presenting, the whole presentation bar does too, and its
# "Thoát trình chiếu" button, pressed with the pointer, ends the presentation.
#
#   tests/desktop/small-screen-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

# The screen of this run, WIDTHxHEIGHT, set by the outer run below.
SCREEN=${SMALL_SCREEN:-1024x600}
SCREEN_W=${SCREEN%x*}
SCREEN_H=${SCREEN#*x}

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="small screen window ${SCREEN}"
  source tests/desktop/lib.sh
  finish() {
    [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
    [[ -n ${wm:-} ]] && kill "$wm" 2>/dev/null
    ((failed == 0)) || { echo "--- page"; grep -ah "vellora-small" "$tmp/out" "$tmp/err" | grep -v controls | tail -20; }
    counted
    exit
  }
  probe=vellora-small
  origin() { on_screen "0 0"; }
  # The window's own box on the screen, as "X Y W H".
  window_box() {
    xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
      /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
  }
  window_inside() {
    local x y w h
    read -r x y w h <<<"$(window_box)"
    ((x >= 0 && y >= 0 && x + w <= SCREEN_W && y + h <= SCREEN_H))
  }
  maximised() { xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT; }
  # The page's last list of controls, each as "NAME|LEFT TOP RIGHT BOTTOM" on the screen.
  controls_on_screen() {
    local ox oy
    read -r ox oy <<<"$(origin)"
    said controls | sed 's/.*vellora-small: controls //' |
      jq -r --argjson ox "$ox" --argjson oy "$oy" \
        '.[] | "\(.name)|\(.box[0] + $ox) \(.box[1] + $oy) \(.box[2] + $ox) \(.box[3] + $oy)"'
  }
  # The controls that lie, wholly or in part, off the screen.
  off_screen() {
    controls_on_screen | awk -F'|' -v w="$SCREEN_W" -v h="$SCREEN_H" \
      '{ split($2, b, " "); if (b[1] < 0 || b[2] < 0 || b[3] > w || b[4] > h) print $1 " at " $2 }'
  }
  all_on_screen() { [[ -n $(controls_on_screen) && -z $(off_screen) ]]; }
  # Whether a control of this name is listed.
  listed() { controls_on_screen | grep -q "^$1|"; }

  openbox --sm-disable >"$tmp/wm.log" 2>&1 &
  wm=$!
  wait_for 20 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" ||
    { failure "openbox did not start"; finish; }

  "$build/vellora-test-host" "$PWD/tests/desktop/page-helpers.js" "$PWD/tests/desktop/small-screen-probe.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  wait_for 60 printed ready || { failure "the page script did not run"; finish; }
  wait_for 30 window_shown || { failure "no window"; finish; }
  main=$(xwininfo -name Vellora | awk '/Window id:/ {print $4}')

  # A screen smaller than the window's usual size: it starts maximised.
  check "the window starts maximised on a ${SCREEN_W}x${SCREEN_H} screen" wait_for 10 maximised
  maximised || xdotool windowstate --add MAXIMIZED_VERT,MAXIMIZED_HORZ "$main"
  check "the maximised window lies inside the screen ($(window_box))" wait_for 10 window_inside

  wait_for 30 printed "blank at" || { failure "the home screen shows no new notebook card"; finish; }
  click_page_at "$(point_of blank)"
  wait_for 30 printed controls || { failure "no notebook opened"; finish; }
  check "every control around the board lies on the screen" wait_for 10 all_on_screen
  off=$(off_screen)
  [[ -z $off ]] || echo "off the screen: $off"
  for name in "Trang sau" "Trang trước" "Phóng to" "Thu nhỏ" "Trình chiếu toàn màn hình (Esc để thoát)"; do
    check "the board's control '$name' is shown" listed "$name"
  done

  # Presenting: the window goes full screen, the bar sits at its foot.
  wait_for 10 printed "present at" || { failure "no presentation button"; finish; }
  click_page_at "$(point_of present)"
  wait_for 20 printed "exit at" || { failure "the presentation did not start"; finish; }
  check "presenting, the window lies inside the screen ($(window_box))" wait_for 10 window_inside
  check "presenting, every control of the bar lies on the screen" wait_for 10 all_on_screen
  check "the presentation bar's exit button is shown" listed "Thoát trình chiếu (Esc)"
  off=$(off_screen)
  [[ -n $off ]] && echo "off the screen: $off"
  click_page_at "$(point_of exit)"
  presenting_no_more() { [[ $(said presenting) == *"presenting no" ]]; }
  check "its exit button, pressed, ends the presentation" wait_for 10 presenting_no_more
  finish
fi

build=${1:-build}
label="small screen window"
source tests/desktop/lib.sh
built "$build" vellora-test-host || exit 1
command -v openbox >/dev/null || { failure "openbox is not installed (scripts/setup installs it)"; counted; exit 1; }
build=$(cd "$build" && pwd)
status=0 all_passed=0 all_failed=0
# Each screen in a shell of its own, which removes its own temporary folder;
# the last line counts both.
for screen in 1024x600 800x600; do
  out=$(
    export SMALL_SCREEN=$screen
    run_inner_under_xvfb 240 "$0" "$build" "$screen" 2>&1
  ) || status=1
  echo "$out"
  read -r p f < <(grep -E '^[0-9]+ passed, [0-9]+ failed$' <<<"$out" | tail -1 | awk '{print $1, $3}')
  all_passed=$((all_passed + ${p:-0})) all_failed=$((all_failed + ${f:-1}))
done
echo "$all_passed passed, $all_failed failed"
exit $status

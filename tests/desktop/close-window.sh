#!/usr/bin/env bash
# Closing the real window while a backup is written, driven by xdotool with
# the page script close-probe.js, on a library of notebooks with large
# pictures that do not compress (the package takes a few seconds). The
# backup is started from Settings, which shows how far it has come, and its
# file picked in the save dialog; the window manager's close request then
# brings the page's question naming the backup. Answered "Huỷ", the window stays and the backup completes;
# answered "Đồng ý" during a second backup, the program ends within its
# close grace with status 0, and neither the unfinished package nor the
# second backup is left beside the first one. After each, every picture the
# notebooks' saves name is on disk.
#
#   tests/desktop/close-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

# The notebooks of the library, and the size of each one's picture.
LESSONS=40
PICTURE_BYTES=$((4 * 1024 * 1024))

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="close window"
  source tests/desktop/lib.sh
  data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
  target=$tmp/target
  unfinished() { compgen -G "$target/*(chưa xong) ??????.vellorabackup.tmp" >/dev/null; }
  finish() {
    [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
    ((failed == 0)) || { echo "--- page"; grep -ah "vellora-close" "$tmp/out" "$tmp/err" | tail -20; ls -la "$target"; }
    counted
    exit
  }
  said() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -a "vellora-close: $1" | tail -1; }
  printed() { [[ -n $(said "$1") ]]; }
  times_said() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -ac "vellora-close: $1"; }
  more_than() { (($(times_said "$1") > $2)); }
  # The page's point named in the last "NAME at X Y" line, as a point of the screen.
  click_on() {
    local ox oy x y
    ox=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {print $4}')
    oy=$(xwininfo -id "$main" | awk '/Absolute upper-left Y/ {print $4}')
    read -r x y <<<"$(said "button $1 at" | sed "s/.*button $1 at //")"
    xdotool mousemove $((ox + x)) $((oy + y)) click 1
  }
  running() { kill -0 "$pid" 2>/dev/null; }
  gone() { ! running; }
  window_shown() { xwininfo -name Vellora 2>/dev/null | grep -q IsViewable; }
  # Starts a backup from Settings into $target/$1 through the save dialog.
  back_up_to() {
    wait_for 20 printed "button backup at" || { failure "Settings shows no backup button"; finish; }
    click_on backup
    wait_for 20 dialog_shown || { failure "no save dialog for the backup"; finish; }
    focus_window "$(windows_of_type DIALOG | head -1)" || { failure "the save dialog took no focus"; finish; }
    xdotool key ctrl+a type --delay 20 "$target/$1"
    sleep 1 # the name field completes what is typed before it takes Enter
    xdotool key Return
    wait_for 20 unfinished || { failure "the backup to $1 did not start"; finish; }
  }
  # The close request of a window manager, and the page's question.
  close_window() {
    local asked question
    asked=$(times_said question)
    "$build/vellora-xclose" Vellora || { failure "could not send the close request"; finish; }
    # A limit that only catches a question that never comes: on a loaded machine, with the backup
    # writing, the page's line can take longer than the other waits here.
    wait_for 60 more_than question "$asked" || { failure "no question after the close request"; finish; }
    question=$(said "question" | sed 's/.*vellora-close: question //')
    check "the question names the backup being written ($question)" \
      grep -q '^Bản sao lưu vẫn đang được ghi\. .*Vẫn đóng?$' <<<"$question"
  }

  # The library, written by the core before the window starts.
  mkdir -p "$target"
  # Each notebook's page names its picture, which must still be on disk
  # after each close.
  for i in $(seq -w 1 "$LESSONS"); do
    id=les_close_$i
    head -c "$PICTURE_BYTES" /dev/urandom >"$tmp/picture"
    hash=$(sha256sum "$tmp/picture" | cut -c1-64)
    image=$(printf '{"id":"im_1","x":100,"y":100,"width":400,"height":300,"asset":{"assetHash":"%s","ext":"png","mime":"image/png","bytes":%d}}' "$hash" "$PICTURE_BYTES")
    doc=$(printf '{"schemaVersion":2,"id":"%s","title":"Bài %s","pages":[{"id":"pg_1","strokes":[],"images":[%s]}]}' "$id" "$i" "$image")
    "$build/vellora-cli" --data-dir "$data" invoke lesson_save "$(jq -nc --arg id "$id" --arg json "$doc" '{id:$id,json:$json}')" \
      >/dev/null || { failure "could not save notebook $id"; finish; }
    mkdir -p "$data/lessons/$id/assets"
    mv "$tmp/picture" "$data/lessons/$id/assets/$hash.png"
  done

  "$build/vellora-test-host" "$PWD/tests/desktop/page-helpers.js" "$PWD/tests/desktop/settled.js" "$PWD/tests/desktop/close-probe.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  wait_for 60 printed ready || { failure "the page script did not run"; finish; }
  wait_for 30 window_shown
  main=$(xwininfo -name Vellora | awk '/Window id:/ {print $4}')
  wait_for_line 60 "vellora-page: home settled" || { failure "the home screen did not settle"; finish; }
  printed "button settings at" || { failure "no Settings button"; finish; }
  click_on settings

  # Kept open: the window stays and the backup completes.
  back_up_to first.vellorabackup
  check "Settings shows how far the backup has come" \
    wait_for 20 printed "progress Đang ghi bản sao lưu… [0-9]*/$LESSONS sổ ([0-9]*%)"
  close_window
  click_on cancel
  check "the backup completes" wait_for 120 test -f "$target/first.vellorabackup"
  check "its toast says so" wait_for 20 printed "toasts .*Đã sao lưu $LESSONS sổ"
  check "the window stays" window_shown
  check "the program runs on" running
  check "no unfinished package is left" bash -c "! compgen -G '$target/*.tmp'"
  pictures_on_disk "Huỷ pressed during a backup"
  first=$(sha256sum <"$target/first.vellorabackup")

  # Closed anyway: the export stops and its unfinished package goes.
  back_up_to second.vellorabackup
  close_window
  grace_ms=$(sed -n 's/.*kCloseGrace{\([0-9]*\)}.*/\1/p' src/desktop/run.cpp)
  click_on accept
  # The window goes once the page has answered; the core then has its grace.
  check "the program ends within the close grace (${grace_ms} ms)" wait_for $((grace_ms / 1000 + 5)) gone
  gone || kill "$pid"
  wait "$pid"
  status=$?
  check "status 0 (got $status)" test "$status" = 0
  check "no unfinished package is left" bash -c "! compgen -G '$target/*.tmp'"
  check "the stopped backup left no file" test ! -e "$target/second.vellorabackup"
  check "the first backup is untouched" test "$(sha256sum <"$target/first.vellorabackup")" = "$first"
  pictures_on_disk "Đồng ý pressed during a backup"
  pid=
  finish
fi

build=${1:-build}
label="close window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-xclose vellora-cli || exit 1
build=$(cd "$build" && pwd)
run_inner_under_xvfb 400 "$0" "$build"

#!/usr/bin/env bash
# A start-up that fails is shown: with a data folder that cannot be created
# (XDG_DATA_HOME naming a regular file), the program shows an error dialog
# and waits for it; closed, it ends with status 101 and the panic line, the
# folder named on standard error. Without a display it only prints, and ends.
#
#   tests/desktop/startup-failure-window.sh [BUILD_DIR]
set -uo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="start-up failure window"
  source tests/desktop/lib.sh
  printed() { grep -qF "$1" "$tmp/err"; }
  folder=$XDG_DATA_HOME/net.ormivale.vellora.desktop

  "$build/vellora" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  check "an error dialog is shown" wait_for 30 dialog_shown
  check "the program waits for the dialog" kill -0 "$pid" 2>/dev/null
  check "the message names the data folder" printed "Không mở được thư mục dữ liệu $folder"
  import -window root "$tmp/shot.png" 2>/dev/null && cp "$tmp/shot.png" "$build/startup-failure.png"
  "$build/vellora-xclose" --dialog || echo "could not close the dialog"
  wait_for 20 bash -c "! kill -0 $pid 2>/dev/null"
  kill "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  check "closing the dialog ends with status 101 (got $status)" test "$status" = 101
  check "the panic line follows" printed "panicked"

  # No display: nothing to show, the line on standard error, and the end.
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$build/vellora" >"$tmp/out" 2>"$tmp/err"
  status=$?
  check "without a display it ends at once with its line (status $status)" \
    bash -c "[[ $status != 124 && $status != 0 ]] && grep -q 'Vellora không khởi chạy được' '$tmp/err'"
  counted
  exit
fi

build=${1:-build}
label="start-up failure window"
source tests/desktop/lib.sh
built "$build" vellora vellora-xclose || exit 1
build=$(cd "$build" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'not a folder\n' >"$tmp/data-file"
XDG_DATA_HOME=$tmp/data-file XDG_CACHE_HOME=$tmp/cache HOME=$tmp \
  xvfb-run -a -s "-screen 0 1280x800x24" "$self" --inner "$build" "$tmp"

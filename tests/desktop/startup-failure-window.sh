#!/usr/bin/env bash
# Start-up in the real window, for the two ways it cannot simply go on:
#  - a data folder that another Vellora program holds (a `vellora-cli
#    serve`): the window is on screen while the folder is held, says that
#    another Vellora program uses it, asks nothing, and loads the page by
#    itself once the server has ended;
#  - a data folder that cannot be created (XDG_DATA_HOME naming a regular
#    file): the window is on screen with an error dialog that says the path
#    is a file, once, with no error code; closed, the program ends with
#    status 101 and the panic line. Without a display it only prints, and
#    ends.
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
  traced() { grep -q "^vellora-trace [0-9]* $1" "$tmp/err"; }
  # The program's own top-level window (not a dialog) is shown.
  window_shown() { [[ -n $(windows_of_type NORMAL) ]]; }
  running() { kill -0 "$1" 2>/dev/null; }
  no_dialog() { ! dialog_shown; }

  # Held by a server: the window waits, says why, and goes on by itself.
  held=$tmp/held-home
  data=$held/net.ormivale.vellora.desktop
  mkdir -p "$data"
  "$build/vellora-cli" --data-dir "$data" --release-host 127.0.0.1:1 serve --port 0 >"$tmp/serve" 2>&1 &
  server=$!
  wait_for 30 test -s "$tmp/serve" || failure "the server did not start: $(cat "$tmp/serve")"
  XDG_DATA_HOME=$held "$build/vellora-test-host" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  check "the notice says another Vellora program uses the folder" \
    wait_for 30 traced "startup-notice Thư mục dữ liệu $data đang được một chương trình Vellora khác dùng\. Hãy đóng chương trình đó: Vellora sẽ tự mở tiếp"
  check "the window is on screen while the folder is held" window_shown
  check "the page is not loaded while the folder is held" bash -c "! grep -q '^vellora-trace [0-9]* load$' '$tmp/err'"
  check "no dialog asks anything" no_dialog
  check "the program waits" running "$pid"
  kill "$server"
  wait "$server"
  check "the page loads by itself once the server has ended" wait_for 60 traced "load-finished"
  check "no dialog was shown" no_dialog
  "$build/vellora-xclose" Vellora >/dev/null || echo "could not close the window"
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null"
  kill "$pid" 2>/dev/null
  wait "$pid"

  # A file where the data folder must go.
  file=$tmp/data-file
  printf 'not a folder\n' >"$file"
  XDG_DATA_HOME=$file "$build/vellora" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  check "an error dialog is shown" wait_for 30 dialog_shown
  check "over the program's window" window_shown
  check "the program waits for the dialog" running "$pid"
  line=$(grep -F "Vellora không khởi chạy được: " "$tmp/err" | head -1)
  check "the message says the path is a file ($line)" \
    grep -qF "Vellora không khởi chạy được: $file là một tệp chứ không phải thư mục" <<<"$line"
  check "and what to do" grep -qF "Hãy đổi tên hoặc chuyển tệp này đi chỗ khác rồi mở lại Vellora." <<<"$line"
  check "it names the path once" test "$(grep -oF "$file" <<<"$line" | wc -l)" = 1
  check "it shows no error code" bash -c "! grep -q 'E_[A-Z]' <<<'$line'"
  import -window root "$tmp/shot.png" 2>/dev/null && cp "$tmp/shot.png" "$build/startup-failure.png"
  "$build/vellora-xclose" --dialog || echo "could not close the dialog"
  wait_for 20 bash -c "! kill -0 $pid 2>/dev/null"
  kill "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  check "closing the dialog ends with status 101 (got $status)" test "$status" = 101
  check "the panic line follows" printed "panicked"

  # No display: nothing to show, the line on standard error, and the end.
  XDG_DATA_HOME=$file env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$build/vellora" >"$tmp/out" 2>"$tmp/err"
  status=$?
  check "without a display it ends at once with its line (status $status)" \
    bash -c "[[ $status != 124 && $status != 0 ]] && grep -q 'Vellora không khởi chạy được' '$tmp/err'"
  counted
  exit
fi

build=${1:-build}
label="start-up failure window"
source tests/desktop/lib.sh
built "$build" vellora vellora-test-host vellora-cli vellora-xclose || exit 1
build=$(cd "$build" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
XDG_CACHE_HOME=$tmp/cache HOME=$tmp \
  xvfb-run -a -s "-screen 0 1280x800x24" "$self" --inner "$build" "$tmp"

#!/usr/bin/env bash
# Desktop smoke test: checks that the shipped program carries none of the
# test host's code, then runs the program as the test host (the same window
# and core, with the page script probe.js and trace lines) under Xvfb with a
# fresh data folder, waits for the front end's start-up commands to reach the
# core, checks the window, that commands without the key run nothing, that a
# notebook made and renamed in the page is saved to disk, that the picture
# open dialog appears (screenshot) and answers null once closed, saves a
# screenshot, then sends a window-manager close request and checks that the
# page got exactly one "app://flush-request" and the program ended cleanly.
#
#   tests/desktop/smoke.sh [BUILD_DIR] [SCREENSHOT]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 shot=$3 tmp=$4
  shift 4
  expected=("$@")
  data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
  log=$data/logs/app.log
  fail() {
    echo "desktop smoke: FAILED: $*"
    echo "--- stdout"; cat "$tmp/out" 2>/dev/null | tail -20
    echo "--- stderr"; cat "$tmp/err" 2>/dev/null | tail -20
    [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
    exit 1
  }
  # Polls a condition for up to $1 seconds.
  wait_for() {
    local limit=$1; shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
      ((SECONDS < deadline)) || return 1
      sleep 0.2
    done
  }
  logged() { [[ -f $log ]] && grep -q "\"cmd\":\"$1\"" "$log"; }
  traced() { grep -q "$1" "$tmp/err" 2>/dev/null; }
  # WebKit writes the page's console to either stream, by version.
  printed() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -q "$1"; }
  all_logged() { local c; for c in "${expected[@]}"; do logged "$c" || return 1; done; }
  dialog_shown() {
    local w
    for w in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
      xwininfo -id "$w" 2>/dev/null | grep -q IsViewable &&
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && return 0
    done
    return 1
  }
  dialog_shot=${shot%.png}-open-dialog.png

  "$build/vellora-test-host" tests/desktop/probe.js >"$tmp/out" 2>"$tmp/err" &
  pid=$!

  wait_for 60 all_logged || fail "start-up commands ${expected[*]} not in logs/app.log"
  wait_for 20 printed "vellora-probe: ready" || fail "the page's probe did not run"
  printed "vellora-probe: webgl true" || fail "no WebGL in the page (3-D frames need it)"
  printed "vellora-probe: no-key 403" || fail "a command without the key was not refused"
  printed "vellora-probe: wrong-key 403" || fail "a command with a wrong key was not refused"
  traced "command folder_create" && fail "a refused command reached the core"
  logged folder_create && fail "a refused command was logged"

  wait_for 30 printed "vellora-probe: saved" || fail "the page's save did not complete: $(cat "$tmp/out" "$tmp/err" | grep -a 'vellora-probe: \(save\|no \)' | tail -1)"
  logged lesson_save || fail "no lesson_save in logs/app.log"
  grep -lq '"title":"Probe notebook"' "$data"/lessons/les_*/lesson.json 2>/dev/null ||
    fail "no lesson folder on disk holds the renamed notebook"

  # The picture dialog the probe opened: shown over the window, captured,
  # then closed, which the page must see as a cancel.
  wait_for 20 printed "vellora-probe: picker open" || fail "the page did not ask for the open dialog"
  wait_for 30 dialog_shown || fail "no open dialog appeared"
  sleep 1 # let it paint before the picture is taken
  import -window root "$dialog_shot" 2>/dev/null || fail "no screenshot of the open dialog"
  "$build/vellora-xclose" --dialog || fail "could not close the open dialog"
  wait_for 20 printed "vellora-probe: picker answered 200 null" ||
    fail "the closed dialog did not answer null: $(cat "$tmp/out" "$tmp/err" | grep -a 'vellora-probe: picker' | tail -1)"

  geometry=$(xwininfo -name Vellora 2>/dev/null) || fail "no window titled Vellora"
  grep -q "Width: 1440" <<<"$geometry" && grep -q "Height: 900" <<<"$geometry" ||
    fail "window is not 1440 x 900: $(grep -E 'Width|Height' <<<"$geometry" | tr -s ' ')"
  import -window root "$shot" 2>/dev/null || fail "no screenshot"

  "$build/vellora-xclose" Vellora || fail "could not send the close request"
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "the window did not close"
  wait "$pid"
  status=$?
  ((status == 0)) || fail "exit status $status"
  flushes=$(cat "$tmp/out" "$tmp/err" | grep -c "vellora-probe: app://flush-request")
  ((flushes == 1)) || fail "$flushes app://flush-request events reached the page"
  echo "desktop smoke: passed (commands: ${expected[*]}; screenshots $shot, $dialog_shot)"
  exit 0
fi

build=${1:-build}
shot=${2:-$build/desktop-smoke.png}
[[ -x $build/vellora && -x $build/vellora-test-host && -x $build/vellora-xclose ]] || {
  echo "desktop smoke: FAILED: build $build/vellora, vellora-test-host and vellora-xclose first"
  exit 1
}
# The page script's and the trace's marks, and the old switch that turned
# them on in the program itself.
for mark in "vellora-probe" "vellora-trace" "VELLORA_TEST_PROBE"; do
  if grep -aqF "$mark" "$build/vellora"; then
    echo "desktop smoke: FAILED: the shipped program $build/vellora holds test code (\"$mark\")"
    exit 1
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The front end's start-up commands, in the order it sends them.
expected=(trash_purge_expired library_list)

export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inner "$build" "$shot" "$tmp" "${expected[@]}"

#!/usr/bin/env bash
# Desktop smoke test: checks that the shipped program carries none of the
# test host's code, then runs the program as the test host (the same window
# and core, with the page script probe.js and trace lines) under Xvfb with a
# fresh data folder, waits for the front end's start-up commands to reach the
# core, checks the window, that commands without the key run nothing, that a
# large body sent in parts reaches the core joined (same reply as sent whole),
# that a part out of order or without the key is refused, that a
# notebook made and renamed in the page is saved to disk, that the picture
# open dialog appears (screenshot) and answers null once closed, saves a
# screenshot, reads the window's icon, then sends a window-manager close
# request while an AI question to a fake `claude` (which sleeps) runs, and
# checks that the page got exactly one "app://flush-request", that the
# program and the tool were gone within 3 s with status 0, and that a
# relaunch shows a window again.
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
  source tests/desktop/lib.sh
  logged() { [[ -f $log ]] && grep -q "\"cmd\":\"$1\"" "$log"; }
  traced() { grep -q "$1" "$tmp/err" 2>/dev/null; }
  # WebKit writes the page's console to either stream, by version.
  printed() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -q "$1"; }
  all_logged() { local c; for c in "${expected[@]}"; do logged "$c" || return 1; done; }
  dialog_shot=${shot%.png}-open-dialog.png

  "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/probe.js >"$tmp/out" 2>"$tmp/err" &
  pid=$!

  wait_for 60 all_logged || fail "start-up commands ${expected[*]} not in logs/app.log"
  wait_for 20 printed "vellora-probe: ready" || fail "the page's probe did not run"
  printed "vellora-probe: webgl true" || fail "no WebGL in the page (3-D frames need it)"
  # Up to the first command the window serves each of the page's files once:
  # a file asked for twice held the entry script, and the first command, back.
  twice=$(awk '$1 == "vellora-trace" && $3 == "command" {exit} $1 == "vellora-trace" && $3 == "served" && seen[$4]++ {print $4}' "$tmp/err")
  [[ -z $twice ]] || fail "served more than once before the first command: $(echo $twice)"
  printed "vellora-probe: no-key 403" || fail "a command without the key was not refused"
  printed "vellora-probe: wrong-key 403" || fail "a command with a wrong key was not refused"
  traced "command folder_create" && fail "a refused command reached the core"
  logged folder_create && fail "a refused command was logged"

  wait_for 30 printed "vellora-probe: part with a wrong key" ||
    fail "the page's body in parts did not finish: $(cat "$tmp/out" "$tmp/err" | grep -a 'vellora-probe: part' | tail -1)"
  printed "vellora-probe: parts same" ||
    fail "a body in parts did not reach the core as the whole: $(cat "$tmp/out" "$tmp/err" | grep -a 'vellora-probe: parts' | tail -1)"
  printed "vellora-probe: part out of order 400 Bad body part" || fail "a part out of order was not refused"
  printed "vellora-probe: part with a wrong key 403" || fail "a part with a wrong key was not refused"

  wait_for 30 printed "vellora-probe: saved" || fail "the page's save did not complete: $(cat "$tmp/out" "$tmp/err" | grep -a 'vellora-probe: \(save\|no \)' | tail -1)"
  logged lesson_save || fail "no lesson_save in logs/app.log"
  grep -lq '"title":"Probe notebook"' "$data"/lessons/les_*/lesson.json 2>/dev/null ||
    fail "no lesson folder on disk holds the renamed notebook"

  # The picture dialog the probe opened: shown over the window, captured,
  # then closed, which the page must see as a cancel.
  wait_for 30 printed "vellora-probe: 3d frame" || fail "the page did not insert a 3-D frame"
  printed "vellora-probe: 3d frame drawn" ||
    fail "$(cat "$tmp/out" "$tmp/err" | grep -a 'vellora-probe: 3d frame' | tail -1)"

  wait_for 20 printed "vellora-probe: picker open" || fail "the page did not ask for the open dialog"
  wait_for 30 dialog_shown || fail "no open dialog appeared"
  sleep 1 # let it paint before the picture is taken
  import -window root "$dialog_shot" 2>/dev/null || fail "no screenshot of the open dialog"
  "$build/vellora-xclose" --dialog || fail "could not close the open dialog"
  wait_for 20 printed "vellora-probe: picker answered 200 null" ||
    fail "the closed dialog did not answer null: $(cat "$tmp/out" "$tmp/err" | grep -a 'vellora-probe: picker' | tail -1)"

  # The window carries the program's own icon, 16 to 256 px.
  icons=$(xprop -name Vellora _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
  # (GDK leaves the 256 px image out of the X property: it is over its size cap.)
  for size in 16 32 48 128; do
    [[ $icons == *"Icon ($size x $size)"* ]] || fail "the window's icon (_NET_WM_ICON) has no $size px image: '$icons'"
  done

  geometry=$(xwininfo -name Vellora 2>/dev/null) || fail "no window titled Vellora"
  grep -q "Width: 1440" <<<"$geometry" && grep -q "Height: 900" <<<"$geometry" ||
    fail "window is not 1440 x 900: $(grep -E 'Width|Height' <<<"$geometry" | tr -s ' ')"
  import -window root "$shot" 2>/dev/null || fail "no screenshot"

  # Close while the AI tool runs: the program and the tool end at once.
  wait_for 30 printed "vellora-probe: ai asked" || fail "the page did not ask the AI tool"
  wait_for 20 test -s "$tmp/claude-pids" || fail "the fake claude was never started"
  tool_pids=$(cat "$tmp/claude-pids")
  "$build/vellora-xclose" Vellora || fail "could not send the close request"
  closed_at=$(date +%s%N)
  gone() { ! kill -0 "$pid" 2>/dev/null; }
  until gone || (($(date +%s%N) - closed_at > 3000000000)); do sleep 0.05; done
  gone || fail "the program still ran 3 s after the close request"
  echo "desktop smoke: the program ended $((($(date +%s%N) - closed_at) / 1000000)) ms after the close request"
  wait "$pid"
  status=$?
  ((status == 0)) || fail "exit status $status"
  for tool in $(cat "$tmp/claude-pids"); do
    kill -0 "$tool" 2>/dev/null && fail "the AI tool (pid $tool) outlived the program"
  done
  flushes=$(cat "$tmp/out" "$tmp/err" | grep -c "vellora-probe: app://flush-request")
  ((flushes == 1)) || fail "$flushes app://flush-request events reached the page"

  # A relaunch shows its window (the first one gave up the one-instance name).
  "$build/vellora-test-host" >"$tmp/out2" 2>"$tmp/err2" &
  pid=$!
  wait_for 60 bash -c "xwininfo -name Vellora 2>/dev/null | grep -q IsViewable" || fail "a relaunch showed no window"
  kill -0 "$pid" 2>/dev/null || fail "the relaunch handed over to a program that was gone"
  "$build/vellora-xclose" Vellora || fail "could not close the relaunched window"
  wait_for 30 gone || fail "the relaunched program did not end"
  wait "$pid"
  status=$?
  ((status == 0)) || fail "the relaunch's exit status $status"
  echo "desktop smoke: passed (commands: ${expected[*]}; tool pids $tool_pids; screenshots $shot, $dialog_shot)"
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

# What a desktop gets: the version line, a menu entry that validates, and
# an install of the program, its icon and its entry under a prefix.
version=$("$build/vellora" --version) || { echo "desktop smoke: FAILED: --version exited non-zero"; exit 1; }
expected_version="Vellora $(sed -n 's/.*kAppVersion = "\(.*\)";/\1/p' src/services/config/app_version.h)"
[[ $version == "$expected_version" ]] || { echo "desktop smoke: FAILED: --version printed '$version', not '$expected_version'"; exit 1; }
desktop-file-validate share/vellora.desktop || { echo "desktop smoke: FAILED: desktop-file-validate refused share/vellora.desktop"; exit 1; }
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 || {
  echo "desktop smoke: FAILED: cmake --install"; cat "$tmp/install.log"; exit 1
}
for f in bin/vellora share/applications/vellora.desktop share/icons/hicolor/scalable/apps/vellora.svg \
  share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/vellora.png; do
  [[ -f $tmp/prefix/$f ]] || { echo "desktop smoke: FAILED: cmake --install put no $f under the prefix"; exit 1; }
done
[[ ! -e $tmp/prefix/bin/vellora-cli ]] || { echo "desktop smoke: FAILED: the test tool was installed"; exit 1; }
desktop-file-validate "$tmp/prefix/share/applications/vellora.desktop" || { echo "desktop smoke: FAILED: the installed entry does not validate"; exit 1; }

# The front end's start-up commands, in the order it sends them.
expected=(trash_purge_expired library_list)

# The AI tool the page asks: a fake `claude` in the home folder that notes
# its pid and sleeps, as a slow answer would.
mkdir -p "$tmp/home/.local/bin"
printf '#!/bin/sh\necho $$ >>"%s/claude-pids"\nexec sleep 60\n' "$tmp" >"$tmp/home/.local/bin/claude"
chmod +x "$tmp/home/.local/bin/claude"

export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
scripts/lib/bounded 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inner "$build" "$shot" "$tmp" "${expected[@]}"

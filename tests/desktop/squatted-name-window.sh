#!/usr/bin/env bash
# Another account listening first on the one-instance name of the teacher's
# data folder (an abstract socket: easy to guess, no owner) does not keep the
# program from starting: the launch is not handed over to it, shows its
# window, runs on, and ends with status 0 when closed. The other account is
# `nobody` (uid 65534) through setpriv; where no second user id can be taken
# the script says so and checks nothing.
#
#   tests/desktop/squatted-name-window.sh [BUILD_DIR]
set -uo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="squatted name window"
  source tests/desktop/lib.sh
  data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
  mkdir -p "$data"
  # The program's name for the folder: the first 32 hex digits of the
  # SHA-256 of its path with its links resolved.
  name="net.ormivale.vellora.desktop/$(printf %s "$(realpath "$data")" | sha256sum | cut -c1-32)"
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0" + sys.argv[1])
s.listen(8)
print("listening", flush=True)
while True:
    s.accept()[0].close()
    print("accepted", flush=True)
' "$name" >"$tmp/squat" 2>&1 &
  squatter=$!
  listening() { grep -q listening "$tmp/squat"; }
  if ! wait_for 20 listening; then
    kill "$squatter" 2>/dev/null
    echo "$label: skipped: no listener under a second user id here: $(head -c 300 "$tmp/squat")"
    counted
    exit
  fi

  "$build/vellora" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  window_shown() { xwininfo -name Vellora 2>/dev/null | grep -q IsViewable; }
  check "the teacher's launch shows its window" wait_for 60 window_shown
  check "and runs on" kill -0 "$pid"
  check "it says that another account holds the name" grep -q "another account holds the name $name" "$tmp/err"
  "$build/vellora-xclose" Vellora || echo "could not close the window"
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null"
  kill "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  check "closed, it ends with status 0 (got $status)" test "$status" = 0
  kill "$squatter" 2>/dev/null
  ((failed == 0)) || { echo "--- stderr"; tail -20 "$tmp/err"; }
  counted
  exit
fi

build=${1:-build}
label="squatted name window"
source tests/desktop/lib.sh
built "$build" vellora vellora-xclose || exit 1
build=$(cd "$build" && pwd)
run_inner_under_xvfb 180 "$self" "$build"

#!/usr/bin/env bash
# Desktop start-up figures (a benchmark, not a test): time from launch to
# the front end's first command reaching the core, and the memory of the
# program's processes (its own and WebKit's) once start-up has settled,
# with a library of N lessons (default 1000) seeded through vellora-cli.
# It runs the program as the desktop test host, whose trace lines time the
# first command.
#
#   bench/desktop_startup.sh [BUILD_DIR] [LESSONS] [RUNS]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build} lessons=${2:-1000} runs=${3:-3}

if [[ ${4:-} == --inner ]]; then
  tmp=$5
  for run in $(seq 1 "$runs"); do
    rm -rf "$tmp/cache"
    "$build/vellora-test-host" tests/desktop/probe.js >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    deadline=$((SECONDS + 60))
    until grep -q "vellora-trace .* command " "$tmp/err" || ((SECONDS > deadline)); do sleep 0.05; done
    first=$(grep -m1 "vellora-trace .* command " "$tmp/err" | awk '{print $2}')
    sleep 5  # let the start-up commands and the first paint finish
    pids="$pid $(pgrep -d ' ' -P "$pid")"
    pss=0
    for p in $pids; do
      kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
      pss=$((pss + ${kb:-0}))
    done
    echo "run $run: first command after ${first:-?} ms; memory (PSS, $(wc -w <<<"$pids") processes): $((pss / 1024)) MB"
    "$build/vellora-xclose" Vellora >/dev/null 2>&1
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
seeded=0
for i in $(seq 1 "$lessons"); do
  id=$(printf 'les_%020x' "$i")
  doc=$(printf '{"schemaVersion":2,"id":"%s","title":"Bài %d","boardMode":"pages","paperPreset":"lined","pages":[{"id":"p1","strokes":[],"elements":[]}]}' "$id" "$i")
  if "$build/vellora-cli" --data-dir "$data" invoke lesson_save "$(printf '{"id":"%s","json":%s}' "$id" "$(jq -Rs . <<<"$doc" 2>/dev/null || python3 -c 'import json,sys;print(json.dumps(sys.stdin.read()))' <<<"$doc")")" >/dev/null 2>&1; then
    seeded=$((seeded + 1))
  else
    break
  fi
done
echo "library: $seeded lessons seeded (lesson_save $([[ $seeded -gt 0 ]] && echo available || echo not available in this core))"
xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "$lessons" "$runs" --inner "$tmp"

#!/usr/bin/env bash
# A 60-page notebook's PDF export in the desktop window (a benchmark, not a
# test): the real window under Xvfb, run as the desktop test host with the
# page script bench/desktop_export.js, exports the notebook of
# bench/pages/run.mjs ROUNDS times in front, then with the window unmapped
# (hidden) ROUNDS times, and prints each run's time, the page's longest
# main-thread stall, the file's size and a hash of its bytes. Its floor is
# the same export in Chromium: bench/pages/run.mjs --export-only.
# Several build folders, separated by colons (say a new build and a scratch
# one of the old code), take turns round by round, one window each, so
# they are compared under the same load.
#
#   bench/desktop_export.sh [BUILD_DIR[:BUILD_DIR...]] [ROUNDS]
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/lib/host.sh
build=${1:-build} rounds=${2:-2}

if [[ ${3:-} == --inner ]]; then
  tmp=$4
  "$build/vellora-test-host" "$tmp/page.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  deadline=$((SECONDS + 120 + rounds * 1200))
  hidden=0
  # The page's console lines come on either stream.
  until grep -aq "vellora-bench: done" "$tmp/out" "$tmp/err" 2>/dev/null || ((SECONDS > deadline)); do
    kill -0 "$pid" 2>/dev/null || break
    if ((hidden == 0)) && grep -aq "vellora-bench: hide" "$tmp/out" "$tmp/err" 2>/dev/null; then
      for w in $(xdotool search --name Vellora 2>/dev/null); do xdotool windowunmap "$w" 2>/dev/null; done
      hidden=1
    fi
    sleep 0.2
  done
  close_host "$build" "$pid"
  exit 0
fi

IFS=: read -ra builds <<<"$build"
for b in "${builds[@]}"; do
  [[ -x $b/vellora-test-host && -x $b/vellora-xclose ]] || {
    echo "desktop export bench: build $b/vellora-test-host and vellora-xclose first"
    exit 1
  }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
# One build runs its rounds in one window; several take turns a round each.
turns=1 each=$rounds
((${#builds[@]} > 1)) && turns=$rounds each=1
printf 'window.__VELLORA_BENCH__ = {"rounds":%d,"pages":60,"strokes":300};\n' "$each" >"$tmp/page.js"
cat bench/desktop_export.js >>"$tmp/page.js"
for ((turn = 1; turn <= turns; turn++)); do
  for b in "${builds[@]}"; do
    echo "$b (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
    rm -f "$tmp/out" "$tmp/err"
    xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$b" "$each" --inner "$tmp"
    grep -ah "vellora-bench:" "$tmp/out" "$tmp/err" | grep -v "hide\|done" | sed 's/^.*vellora-bench: /  /'
    grep -aq "vellora-bench: done" "$tmp/out" "$tmp/err" || { echo "desktop export bench: did not finish"; tail -5 "$tmp/err"; }
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

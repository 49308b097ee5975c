#!/usr/bin/env bash
# A 60-page notebook's PDF export in the desktop window (a benchmark, not a
# test): the real window under Xvfb, run as the desktop test host with the
# page script bench/desktop_export.js, exports the notebook of
# bench/pages/run.mjs ROUNDS times as the teacher does (the notebook open,
# its "Xuất PDF" button pressed, the real save dialog answered here by
# typing the file's path, until the toast), then ROUNDS times by the export
# service alone in front, then with the window unmapped (hidden), and prints
# each run's time, the page's longest main-thread stall (on the teacher's
# road also each long gap with what the page was waiting for), the file's
# size and a hash of its bytes. Its floor is the same export in Chromium:
# bench/pages/run.mjs --export-only.
# Several build folders, separated by colons (say a new build and a scratch
# one of the old code), take turns round by round, one window each, so
# they are compared under the same load.
#
#   bench/desktop_export.sh [BUILD_DIR[:BUILD_DIR...]] [ROUNDS] [ROADS]
#
# ROADS is "ribbon,direct" (both, by default), "ribbon" or "direct".
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/lib/host.sh
build=${1:-build} rounds=${2:-2} roads=${3:-ribbon,direct}

# Answers the save dialog the page has opened with the file FILE, as the
# teacher would: typed into the name field.
answer_dialog() {
  local d
  wait_for 30 dialog_shown || {
    echo "  the save dialog did not show within 30 s" >&2
    return
  }
  d=$(windows_of_type DIALOG | head -1)
  focus_window "$d"
  xdotool key ctrl+a type --delay 5 "$1"
  sleep 0.5 # the name field completes what is typed before it takes Enter
  xdotool key Return
}

if [[ ${4:-} == --inner ]]; then
  tmp=$5
  source tests/desktop/lib.sh
  "$build/vellora-test-host" "$PWD/tests/desktop/page-helpers.js" "$tmp/page.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  deadline=$((SECONDS + 120 + rounds * 240))
  hidden=0 answered=0
  # The page's console lines come on either stream.
  until grep -aq "vellora-bench: done" "$tmp/out" "$tmp/err" 2>/dev/null || ((SECONDS > deadline)); do
    kill -0 "$pid" 2>/dev/null || break
    while (($(grep -ah "vellora-bench: dialog " "$tmp/out" "$tmp/err" 2>/dev/null | wc -l) > answered)); do
      answered=$((answered + 1))
      answer_dialog "$tmp/ribbon-$answered.pdf"
    done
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
roads_json=$(sed 's/[a-z]*/"&"/g' <<<"$roads")
printf 'window.__VELLORA_BENCH__ = {"rounds":%d,"pages":60,"strokes":300,"roads":[%s]};\n' "$each" "$roads_json" >"$tmp/page.js"
cat bench/desktop_export.js >>"$tmp/page.js"
for ((turn = 1; turn <= turns; turn++)); do
  for b in "${builds[@]}"; do
    echo "$b (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
    rm -f "$tmp/out" "$tmp/err" "$tmp"/ribbon-*.pdf
    xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$b" "$each" "$roads" --inner "$tmp"
    grep -ah "vellora-bench:" "$tmp/out" "$tmp/err" | grep -v "hide\|done\|dialog " | sed 's/^.*vellora-bench: /  /'
    for f in "$tmp"/ribbon-*.pdf; do
      [[ -f $f ]] || continue
      whole=no
      head -c 5 "$f" | grep -q '^%PDF-' && tail -c 32 "$f" | grep -aq '%%EOF' && whole=yes
      echo "  $(basename "$f"): bytes=$(stat -c %s "$f") whole=$whole file=$(cksum <"$f" | cut -d' ' -f1)"
    done
    grep -aq "vellora-bench: done" "$tmp/out" "$tmp/err" || { echo "desktop export bench: did not finish"; tail -5 "$tmp/err"; }
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

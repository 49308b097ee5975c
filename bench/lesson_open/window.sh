#!/usr/bin/env bash
# Opening a notebook of megabytes from the library in the desktop window (a
# benchmark, not a test): the window's own road to the core (its ipc:
# scheme), beside bench/lesson_open/run.mjs's road through `vellora-cli
# serve` in Chromium. Under Xvfb, each build given runs as the desktop test
# host with the page script bench/lesson_open/window.js, a fresh window per
# round, builds taking turns; each reports from the click on the lesson's
# card its first page drawn and the whole notebook in the board, and the
# longest gap of a 5 ms timer meanwhile, each as a multiple of the core's own
# lesson_open of the same file in the same window (its command log's time
# for the value form, asked just after: the median of three).
#
#   bench/lesson_open/window.sh [--mb N] [--pages N] [--rounds N] [BUILD_DIR...]
# (a 10 MB lesson of about 200 pages, 3 rounds, build/ by default; give an
# older build first to compare two versions)
set -uo pipefail
cd "$(dirname "$0")/../.."
source bench/lib/host.sh

if [[ ${1:-} == --inner ]]; then
  run_host_until "$2" "$3" "vellora-open: done" 180
  exit 0
fi

mb=10 pages=200 rounds=3 builds=()
while (($#)); do
  case $1 in
    --mb) mb=$2; shift ;;
    --pages) pages=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    *) builds+=("$1") ;;
  esac
  shift
done
((${#builds[@]})) || builds=(build)
for b in "${builds[@]}"; do
  [[ -x $b/vellora-test-host && -x $b/vellora-cli && -x $b/vellora-xclose ]] ||
    { echo "lesson_open window bench: build $b/vellora-test-host, vellora-cli and vellora-xclose first"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
lesson=les_bench_open

# The lesson of run.mjs: its megabytes spread over about PAGES pages.
count=$(node --input-type=module -e '
  const { largeLesson } = await import(process.argv[1]);
  const mb = Number(process.argv[3]);
  const perPage = Math.max(1, Math.floor((mb << 20) / Number(process.argv[4]) / 2400));
  const doc = largeLesson(process.argv[2], mb << 20, undefined, perPage);
  (await import("node:fs")).writeFileSync(process.argv[5], JSON.stringify({ id: doc.id, json: JSON.stringify(doc) }));
  console.log(doc.pages.length);
' "$PWD/web/e2e/largeLesson.mjs" "$lesson" "$mb" "$pages" "$tmp/save.json")
"${builds[0]}/vellora-cli" --data-dir "$data" invoke lesson_save --body-file "$tmp/save.json" >"$tmp/saved" ||
  { echo "lesson_open window bench: lesson_save failed: $(head -c 300 "$tmp/saved")"; exit 1; }
printf 'window.__VELLORA_BENCH__ = {"lesson":"%s","pages":%d};\n' "$lesson" "$count" >"$tmp/page.js"
cat bench/lesson_open/window.js >>"$tmp/page.js"
echo "lesson: $count pages, $(stat -c %s "$tmp/save.json") bytes saved; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }
# The core's own time for lesson_open in its command log: the median of the
# page's last three (the first after the window's open is left out).
core_ms() { grep -a '"cmd":"lesson_open"' "$data/logs/app.log" | grep -a '"code":"OK"' | tail -3 | grep -o '"ms":[0-9]*' | cut -d: -f2 | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
declare -A firsts wholes
for round in $(seq 1 "$rounds"); do
  for i in "${!builds[@]}"; do
    b=${builds[$i]}
    xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inner "$b" "$tmp"
    line=$(grep -ah "vellora-open: " "$tmp/out" "$tmp/err" | grep -v "done" | tail -1 | sed 's/^.*vellora-open: //')
    own=$(core_ms)
    first=$(grep -o 'first_ms=[0-9]*' <<<"$line" | cut -d= -f2)
    whole=$(grep -o 'whole_ms=[0-9]*' <<<"$line" | cut -d= -f2)
    if [[ -z $first || -z $whole || -z $own ]]; then
      echo "round $round $b: ${line:-no result: $(grep -av vellora-trace "$tmp/err" | tail -2 | tr '\n' ' ')} (core's own ${own:-?} ms)"
      continue
    fi
    firsts[$i]+="$(ratio "$first" "$own") " wholes[$i]+="$(ratio "$whole" "$own") "
    echo "round $round $b: $line; the core's own lesson_open ${own} ms: first page $(ratio "$first" "$own")x, whole notebook $(ratio "$whole" "$own")x (load $(cut -d' ' -f1 /proc/loadavg))"
  done
done
for i in "${!builds[@]}"; do
  f=(${firsts[$i]:-}) w=(${wholes[$i]:-})
  ((${#f[@]})) || continue
  echo "  ${builds[$i]}: first page drawn $(printf '%s\n' "${f[@]}" | median)x the core's own lesson_open (rounds $(printf '%s\n' "${f[@]}" | sort -g | head -1)-$(printf '%s\n' "${f[@]}" | sort -g | tail -1)x);" \
    "whole notebook $(printf '%s\n' "${w[@]}" | median)x (rounds $(printf '%s\n' "${w[@]}" | sort -g | head -1)-$(printf '%s\n' "${w[@]}" | sort -g | tail -1)x)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

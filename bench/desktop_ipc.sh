#!/usr/bin/env bash
# The desktop window's heavy exchanges with the core (a benchmark, not a
# test): in the real window under Xvfb, run as the desktop test host with the
# page script bench/desktop_ipc.js, it opens a lesson of about LESSON_MB
# (default 10, ~200 pages) as the front end opens it and as plain reads do, opens
# it from its library card onto the board, saves it as an autosave does and
# the plain way, and hands the core a PUT_MB body (default 39, a long PDF
# export) through the ipc: scheme, and reports each exchange's time and the
# page's longest main-thread stall, and the window's start-up until the
# home screen shows its library (and its stalls until it settles). Floors in the same run: the core's own
# time for the same command inside the window (from the host's trace lines),
# the same commands through vellora-cli, and the same reply bytes fetched
# from a blob: URL in the same page. Large bodies are sent whole, in parts as
# the front end sends them, and from a worker.
#
#   bench/desktop_ipc.sh [BUILD_DIR] [ROUNDS] [LESSON_MB] [PUT_MB]
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/lib/host.sh
build=${1:-build} rounds=${2:-3} lesson_mb=${3:-10} put_mb=${4:-39}
# The front end's part size (web/src/ports/partedPost.ts).
part_mb=$(sed -n 's/^export const PART_BYTES = \([0-9]*\) \* 1024 \* 1024;/\1/p' web/src/ports/partedPost.ts)
part_mb=${part_mb:-2}

if [[ ${5:-} == --inner ]]; then
  run_host_until "$build" "$6" "vellora-bench: done" $((60 + rounds * 120))
  exit 0
fi

[[ -x $build/vellora-test-host && -x $build/vellora-cli && -x $build/vellora-xclose ]] || {
  echo "desktop ipc bench: build $build/vellora-test-host, vellora-cli and vellora-xclose first"
  exit 1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
lesson=les_bench

# The lesson: pages of 200 handwritten pen strokes of 120 points, as the
# browser benchmarks make it (web/e2e/largeLesson.mjs), saved through the core.
node --input-type=module -e '
  const { largeLesson } = await import(process.argv[1]);
  const doc = largeLesson(process.argv[2], Number(process.argv[3]) << 20);
  process.stdout.write(JSON.stringify({ id: doc.id, json: JSON.stringify(doc) }));
' "$PWD/web/e2e/largeLesson.mjs" "$lesson" "$lesson_mb" >"$tmp/save.json"
"$build/vellora-cli" --data-dir "$data" invoke lesson_save --body-file "$tmp/save.json" >"$tmp/saved" ||
  { echo "desktop ipc bench: lesson_save failed: $(head -c 300 "$tmp/saved")"; exit 1; }
head -c $((put_mb << 20)) /dev/urandom >"$tmp/put.bin"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
cli_ms() {
  local start
  start=$(now_ms)
  "$build/vellora-cli" --data-dir "$data" invoke "$@" >/dev/null || echo "desktop ipc bench: vellora-cli $1 failed" >&2
  echo $(($(now_ms) - start))
}
cli_open=() cli_put=()
for _ in $(seq 1 "$rounds"); do
  cli_open+=("$(cli_ms lesson_open "{\"id\":\"$lesson\"}" --out "$tmp/opened.json")")
  cli_put+=("$(cli_ms asset_put --body-file "$tmp/put.bin" --header x-lesson-id=$lesson --header x-ext=pdf)")
done
echo "load: $(uptime | sed 's/.*load average/load average/')"
echo "lesson: $(stat -c %s "$tmp/opened.json") bytes of lesson_open reply; body: $((put_mb << 20)) bytes"

printf 'window.__VELLORA_BENCH__ = {"lesson":"%s","putMb":%d,"partMb":%d,"rounds":%d};\n' "$lesson" "$put_mb" "$part_mb" "$rounds" >"$tmp/page.js"
cat bench/desktop_ipc.js >>"$tmp/page.js"
xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "$rounds" "$lesson_mb" "$put_mb" --inner "$tmp"
echo "load: $(uptime | sed 's/.*load average/load average/')"

grep -ahq "vellora-bench: done" "$tmp/out" "$tmp/err" ||
  echo "desktop ipc bench: the page did not finish: $(cat "$tmp/out" "$tmp/err" | grep -a 'vellora-bench' | tail -1)"

# The core's own time inside the window: from the dispatch of a command to
# its reply on the window's thread, per trace line pair.
core_ms() {
  awk -v cmd="$1" '$1 == "vellora-trace" && $3 == "command" && $4 == cmd { start = $2 }
    $1 == "vellora-trace" && $3 == "reply" && $4 == cmd && start != "" { print $2 - start; start = "" }' "$tmp/err"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }
field() { grep -aoh "vellora-bench: [0-9]* $1 .*" "$tmp/out" "$tmp/err" | grep -o "$2=[0-9]*" | cut -d= -f2; }

echo "per round (page lines):"
grep -ah "vellora-bench: [0-9]" "$tmp/out" "$tmp/err" | sed 's/^.*vellora-bench: /  /'
echo "medians over $rounds rounds (ms):"
printf '  %-12s %8s %8s %8s\n' case total stall frame
for c in start-up open-text open-read open-parse open-string open-value open-blob open-lesson open-board save-lesson save-plain put-whole put-parts put-worker; do
  [[ -n $(field "$c" total_ms) ]] || continue
  printf '  %-12s %8s %8s %8s\n' "$c" "$(field "$c" total_ms | median)" "$(field "$c" stall_ms | median)" \
    "$(field "$c" frame_ms | median)"
done
echo "  start-up's longest stall after the library's cards show: $(field start-up after_cards_ms | median)"
echo "floors (ms):"
echo "  core lesson_open in the window: $(core_ms lesson_open | median)" \
  "(all: $(core_ms lesson_open | tr '\n' ' '))"
echo "  core lesson_save in the window: $(core_ms lesson_save | median) (all: $(core_ms lesson_save | tr '\n' ' '))"
echo "  core asset_put in the window:   $(core_ms asset_put | median) (all: $(core_ms asset_put | tr '\n' ' '))"
echo "  vellora-cli lesson_open: $(printf '%s\n' "${cli_open[@]}" | median); asset_put: $(printf '%s\n' "${cli_put[@]}" | median)" \
  "(each with the core's start)"

#!/usr/bin/env bash
# Desktop start-up figures (a benchmark, not a test): time from launch to
# the front end's first command reaching the core, and the memory of the
# program's processes (its own and WebKit's) at rest on the home screen
# once start-up has settled, with a library of N lessons (default 1000)
# seeded through vellora-cli. It runs the program as the desktop test host,
# whose trace lines time the first command, with a page script that only
# reports the home screen. Its floor, in the same run and alternating with
# it, is build/bare_window: a bare GTK window with a WebKitGTK view, the
# program's web view settings, and a trivial page whose first message to
# the host is timed the same way. The two take turns at starting first.
# Medians and ratios close the run: the first command from launch, and from
# the page's load (from-load, the page's own part, which the start of the
# processes under load does not swing), and the memory at rest.
#
#   bench/desktop_startup.sh [BUILD_DIR[:BUILD_DIR...]] [LESSONS] [RUNS]
#
# Several build folders, joined by ":", run alternately in each run (the
# first one's vellora-cli seeds the library and its bare_window is the
# floor), so an old and a new build are compared under the same load.
#
# Each window run also prints its road to the first command and to the
# cards ("road:", ms from launch, medians at the end): the view created, the
# page's load started, the entry script and the app's module served, the
# document's scripts run, the first command sent, taken by the host and
# answered, the cards shown.
#
# VELLORA_BENCH_SETTLE (seconds, default 5) is how long after the home
# screen shows its library (the bare window: its first command) the memory
# is read; VELLORA_BENCH_PAGE_SCRIPT replaces the page
# script (tests/desktop/probe.js measures the window after the smoke
# test's steps, which open a notebook).
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/lib/host.sh
build=${1:-build} lessons=${2:-1000} runs=${3:-5}
settle=${VELLORA_BENCH_SETTLE:-5}
page_script=${VELLORA_BENCH_PAGE_SCRIPT:-bench/desktop_rest.js}

# Every process under PID, itself included.
tree() {
  local p=$1
  echo "$p"
  for c in $(pgrep -P "$p"); do tree "$c"; done
}

# "TOTAL_MB name=MB ..." over a process tree, by the processes' own names.
pss_of() {
  local total=0 parts=""
  for p in $(tree "$1"); do
    local kb name
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    name=$(cat "/proc/$p/comm" 2>/dev/null)
    [[ -z $kb ]] && continue
    total=$((total + kb))
    parts+=" ${name:-?}=$((kb / 1024))"
  done
  echo "$((total / 1024))$parts"
}

# Starts a window (ARGS...), waits for its first command and for READY on
# its console (if given), settles, and prints "FIRST_MS PSS_MB details".
measure() {
  local tmp=$1 ready=$2
  shift 2
  "$@" >"$tmp/out" 2>"$tmp/err" &
  local pid=$! deadline=$((SECONDS + 180))
  until grep -q "vellora-trace .* command " "$tmp/err" || ((SECONDS > deadline)); do sleep 0.02; done
  local first
  first=$(grep -a -m1 "vellora-trace .* command " "$tmp/err" | awk '{print $2}')
  if [[ -n $ready ]]; then
    # WebKit writes the page's console to one stream or the other by version.
    until cat "$tmp/out" "$tmp/err" | grep -q "$ready" || ((SECONDS > deadline + 60)); do sleep 0.1; done
  fi
  sleep "$settle"
  local pss
  pss=$(pss_of "$pid")
  local home
  home=$(cat "$tmp/out" "$tmp/err" | grep -a -m1 -o "home [0-9]* cards")
  road "$tmp" >"$tmp/road"
  echo "${first:-?} $pss${home:+ ($home)}"
  close_host "$build" "$pid"
}

# The road to the first command and to the cards, in ms from launch, as
# "name=ms ..." from the host's trace (view-created, load-started, each file
# served, the first command, its reply) and the page's marks (placed on the
# same time line through the wall clock; fetched:NAME is a script's arrival,
# dcl the end of the document's scripts, sent/answered the first command as
# the page saw it, home the cards shown; from-load is the first command
# less the load's start).
road() {
  cat "$1/out" "$1/err" | awk '
    $1 == "vellora-trace" && $3 == "launched" { launch = $5 }
    $1 == "vellora-trace" && ($3 == "view-created" || $3 == "load" || $3 == "load-started") && !($3 in seen) { seen[$3] = 1; line = line " " $3 "=" $2 }
    $1 == "vellora-trace" && $3 == "served" && $4 ~ /^\/(index\.html|assets\/(index|mountApp)-)/ && !($4 in seen) {
      seen[$4] = 1; name = $4; sub(/^\/(assets\/)?/, "", name); sub(/-[A-Za-z0-9_-]+\.js$/, "", name); line = line " served:" name "=" $2 }
    $1 == "vellora-trace" && $3 == "command" && first == "" { first = $4; line = line " command=" $2 }
    $1 == "vellora-trace" && $3 == "reply" && $4 == first && !replied { replied = 1; line = line " reply=" $2 }
    /vellora-probe: marks/ {
      for (i = 1; i <= NF; i++) if ($i ~ /^origin=/) { origin = substr($i, 8) }
      for (i = 1; i <= NF; i++) if ($i ~ /=/ && $i !~ /^origin=/) {
        split($i, kv, "="); page = page sprintf(" %s=%.0f", kv[1], origin + kv[2] - launch) }
    }
    $1 == "vellora-trace" && $3 == "load-started" && started == "" { started = $2 }
    $1 == "vellora-trace" && $3 == "command" && commanded == "" { commanded = $2 }
    END {
      # The page'"'"'s own part, from the load'"'"'s start to the first command:
      # steadier than either under load, when starting processes is slow.
      if (started != "" && commanded != "") page = page " from-load=" (commanded - started)
      print substr(line page, 2)
    }'
}

# The median of the numbers on standard input; a run that failed ("?", or
# no memory read) counts for nothing.
median() { grep -E '^[0-9.]+$' | grep -vx 0 | sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "?"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# The median of the web process's own PSS over the runs in FILE.
web_pss() { grep -o 'WebKitWebProces=[0-9]*' "$1" | cut -d= -f2 | median; }

# The median of the page's own part (from-load) over the road lines in FILE.
from_load() { tr ' ' '\n' <"$1" | awk -F= '$1 == "from-load" {print $2}' | median; }

# " name=median ..." over the road lines in FILE, per mark.
road_medians() {
  local mark out=""
  for mark in $(tr ' ' '\n' <"$1" | cut -d= -f1 | awk 'NF && !seen[$0]++'); do
    out+=" $mark=$(tr ' ' '\n' <"$1" | awk -F= -v m="$mark" '$1 == m {print $2}' | median)"
  done
  echo "$out"
}

if [[ ${4:-} == --inner ]]; then
  tmp=$5
  IFS=: read -ra builds <<<"$build"
  : >"$tmp/bare" >"$tmp/roadbare"
  for i in "${!builds[@]}"; do : >"$tmp/app$i" >"$tmp/road$i"; done
  windows() {
    for i in "${!builds[@]}"; do
      rm -rf "$tmp/cache"
      app=$(build=${builds[$i]} measure "$tmp" "vellora-probe: home" "${builds[$i]}/vellora-test-host" "$page_script")
      echo "  window ${builds[$i]}: first command after ${app%% *} ms; PSS $(cut -d' ' -f2- <<<"$app") MB"
      echo "$app" >>"$tmp/app$i"
      echo "    road: $(cat "$tmp/road")"
      cat "$tmp/road" >>"$tmp/road$i"
    done
  }
  bare() {
    rm -rf "$tmp/cache" "$tmp/bare-dir"
    bare=$(build=${builds[0]} measure "$tmp" "" "${builds[0]}/bare_window" "$tmp/bare-dir")
    echo "  bare:   first command after ${bare%% *} ms; PSS $(cut -d' ' -f2- <<<"$bare") MB"
    echo "$bare" >>"$tmp/bare"
    echo "    road: $(cat "$tmp/road")"
    cat "$tmp/road" >>"$tmp/roadbare"
  }
  # Whichever starts right after another window has closed meets a machine
  # still giving back that one's memory and files, so the two take turns
  # at starting first.
  for run in $(seq 1 "$runs"); do
    echo "run $run (load $(cut -d' ' -f1-3 /proc/loadavg))"
    if ((run % 2)); then windows; bare; else bare; windows; fi
  done
  b_first=$(awk '{print $1}' "$tmp/bare" | median) b_pss=$(awk '/WebKitWebProces=/ {print $2}' "$tmp/bare" | median)
  b_load=$(from_load "$tmp/roadbare")
  echo "median of $runs runs: bare window $b_first ms ($b_load ms from its load), $b_pss MB (web process $(web_pss "$tmp/bare") MB)"
  echo "  road (median ms from launch):$(road_medians "$tmp/roadbare")"
  for i in "${!builds[@]}"; do
    a_first=$(awk '{print $1}' "$tmp/app$i" | median) a_pss=$(awk '/WebKitWebProces=/ {print $2}' "$tmp/app$i" | median)
    a_load=$(from_load "$tmp/road$i") a_web=$(web_pss "$tmp/app$i")
    awk -v name="${builds[$i]}" -v af="$a_first" -v ap="$a_pss" -v al="$a_load" -v aw="$a_web" -v bf="$b_first" -v bp="$b_pss" -v bl="$b_load" 'BEGIN {
      printf "window %s: %s ms (%s ms from its load), %s MB (web process %s MB)\n", name, af, al, ap, aw
      if (bf > 0 && bp > 0) {
        printf "  first command %.2fx the bare window from launch", af / bf
        if (al > 0 && bl > 0) printf ", %.2fx from the load (the page'"'"'s own part; target <= 1.3x: %s)", al / bl, al / bl <= 1.3 ? "met" : "not met"
        printf "\n  PSS at rest   %.2fx the bare window (target <= 1.8x: %s)\n", ap / bp, ap / bp <= 1.8 ? "met" : "not met"
      }
    }'
    echo "  road (median ms from launch):$(road_medians "$tmp/road$i")"
  done
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
seeded=0
# VELLORA_BENCH_LIBRARY=DIR keeps the seeded library there for the next run.
kept=${VELLORA_BENCH_LIBRARY:-}
if [[ -n $kept && -f $kept/lessons-$lessons/index.sqlite ]]; then
  mkdir -p "$XDG_DATA_HOME" && cp -r "$kept/lessons-$lessons" "$data"
  seeded=$lessons
fi
# One core answers every save: a process a notebook took minutes for 1,000
# on a loaded machine.
if ((seeded < lessons)); then
  coproc seeder { exec "${build%%:*}/vellora-cli" --data-dir "$data" serve --port 0 --release-host 127.0.0.1:1 2>/dev/null; }
  read -r address <&"${seeder[0]}"
  seeded=$(SEED_FROM=$((seeded + 1)) SEED_TO=$lessons SEED_ADDRESS=$address node --input-type=module -e '
    const address = new URL(process.env.SEED_ADDRESS);
    const key = address.searchParams.get("token");
    let saved = Number(process.env.SEED_FROM) - 1;
    for (let i = saved + 1; i <= Number(process.env.SEED_TO); i++) {
      const id = "les_" + i.toString(16).padStart(20, "0");
      const doc = { schemaVersion: 2, id, title: `Bài ${i}`, boardMode: "pages", paperPreset: "lined", pages: [{ id: "p1", strokes: [], elements: [] }] };
      const res = await fetch(new URL("/ipc/lesson_save", address), {
        method: "POST",
        headers: { "content-type": "application/json", "x-vellora-key": key },
        body: JSON.stringify({ id, json: JSON.stringify(doc) }),
      }).catch(() => null);
      if (!res?.ok) break;
      saved = i;
    }
    console.log(saved);
  ' 2>/dev/null || echo "$seeded")
  kill "$seeder_PID" 2>/dev/null
  wait "$seeder_PID" 2>/dev/null
fi
if [[ -n $kept && ! -d $kept/lessons-$lessons && $seeded -eq $lessons ]]; then
  mkdir -p "$kept" && cp -r "$data" "$kept/lessons-$lessons"
fi
echo "library: $seeded lessons seeded (lesson_save $([[ $seeded -gt 0 ]] && echo available || echo not available in this core))"
xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "$lessons" "$runs" --inner "$tmp"

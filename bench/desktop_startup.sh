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
# the host is timed the same way; it runs the same page script, so both
# pages' marks are taken alike. The two take turns at starting first.
# Medians with their ranges and ratios close the run: the first command from
# launch, and from the page's load (from-load, the page's own part, which
# the start of the processes under load does not swing; page-sent is the
# same part as the page's clock sees it, from its time origin to the first
# command sent), and the memory at rest. Each ratio is given twice: of the
# medians, and the median (with its range) of each run's own ratio, the two
# windows of a run having met the same load. PSS shares library pages among
# the WebKit processes running at the time (other programs' too), so the
# web process's own memory (the pages it wrote and holds alone, web-own) is
# given beside it.
#
#   bench/desktop_startup.sh [BUILD_DIR[:BUILD_DIR...]] [LESSONS] [RUNS]
#
# RUNS defaults to 9: on a loaded machine a window's from-load swings by
# twice from one run to the next, and fewer runs leave the ratio to chance.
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
build=${1:-build} lessons=${2:-1000} runs=${3:-9}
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

# "web-own=MB": the pages the web process under PID has written and holds
# alone (its heaps, the page's scripts and their data), which no other
# process's use of the same libraries changes, as it changes PSS and even
# the library pages a process holds alone.
own_of() {
  local p
  for p in $(tree "$1"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == WebKitWebProces ]] || continue
    awk '/^Private_Dirty:/ {kb += $2} END {if (kb) printf "web-own=%d\n", kb / 1024}' "/proc/$p/smaps_rollup" 2>/dev/null
    return
  done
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
  pss="$(pss_of "$pid") $(own_of "$pid")"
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
# less the load's start; page-sent the first command sent, in ms from the
# page's own time origin).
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
        split($i, kv, "="); page = page sprintf(" %s=%.0f", kv[1], origin + kv[2] - launch)
        if (kv[1] == "sent") own = sprintf(" page-sent=%.0f", kv[2]) }
    }
    $1 == "vellora-trace" && $3 == "load-started" && started == "" { started = $2 }
    $1 == "vellora-trace" && $3 == "command" && commanded == "" { commanded = $2 }
    END {
      # The page'"'"'s own part, from the load'"'"'s start to the first command:
      # steadier than either under load, when starting processes is slow.
      if (started != "" && commanded != "") page = page " from-load=" (commanded - started)
      print substr(line page own, 2)
    }'
}

# The median of the numbers on standard input; a run that failed ("?", or
# no memory read) counts for nothing.
median() { grep -E '^[0-9.]+$' | grep -vx 0 | sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "?"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# " name=median ..." over the road lines in FILE, per mark.
road_medians() {
  local mark out=""
  for mark in $(tr ' ' '\n' <"$1" | cut -d= -f1 | awk 'NF && !seen[$0]++'); do
    out+=" $mark=$(tr ' ' '\n' <"$1" | awk -F= -v m="$mark" '$1 == m {print $2}' | median)"
  done
  echo "$out"
}

# One line per run, "first= pss= web= own= from-load= page-sent=", from a
# window's measure lines (FILE) and road lines (ROAD), run by run.
figures() {
  paste -d' ' "$1" "$2" | awk '{
    out = "first=" $1 " pss=" $2
    for (i = 3; i <= NF; i++) {
      if ($i ~ /^WebKitWebProces=/) out = out " web=" substr($i, 17)
      if ($i ~ /^web-own=/) out = out " own=" substr($i, 9)
      if ($i ~ /^(from-load|page-sent)=/) out = out " " $i
    }
    print out
  }'
}

# The closing figures of a window (NAME, its per-run FIGURES) beside the
# bare window's (BARE): each figure's median and range, and each ratio as
# the ratio of the medians and as the median and range of the runs' own.
summary() {
  awk -v name="$1" '
    function num(v) { return v ~ /^[0-9.]+$/ && v > 0 }
    function sorted(arr, n, out,   i, j, t) {
      for (i = 1; i <= n; i++) out[i] = arr[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && out[j - 1] > out[j]; j--) { t = out[j]; out[j] = out[j - 1]; out[j - 1] = t }
    }
    function med(arr, n,   s) { if (!n) return 0; sorted(arr, n, s); return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2 }
    function range(arr, n, fmt,   s) { if (!n) return "?"; sorted(arr, n, s); return sprintf(fmt "-" fmt, s[1], s[n]) }
    # The figures of KEY over the runs, for side W ("a" or "b"), into V.
    function column(w, key, v,   r, n) { n = 0; for (r = 1; r <= runs; r++) if (num(fig[w, r, key])) v[++n] = fig[w, r, key]; return n }
    function spread(w, key,   v, n) { n = column(w, key, v); return n ? sprintf("%g (%s)", med(v, n), range(v, n, "%g")) : "?" }
    function ratios(key, target, label,   a, b, na, nb, r, v, n, of) {
      na = column("a", key, a); nb = column("b", key, b)
      if (!na || !nb) return
      n = 0; for (r = 1; r <= runs; r++) if (num(fig["a", r, key]) && num(fig["b", r, key])) v[++n] = fig["a", r, key] / fig["b", r, key]
      of = med(a, na) / med(b, nb)
      printf "  %-22s %.2fx the bare window (runs: median %.2fx, %s)", label, of, med(v, n), range(v, n, "%.2f")
      if (target) printf "; target <= %sx: %s", target, of <= target && med(v, n) <= target ? "met" : "not met"
      printf "\n"
    }
    FNR == 1 { side = FILENAME == ARGV[1] ? "b" : "a" }
    { runs = FNR > runs ? FNR : runs; for (i = 1; i <= NF; i++) { split($i, kv, "="); fig[side, FNR, kv[1]] = kv[2] } }
    END {
      printf "bare window: first command %s ms from launch, %s ms from its load (page-sent %s ms); PSS %s MB, web process %s MB (its own %s MB)\n", spread("b", "first"), spread("b", "from-load"), spread("b", "page-sent"), spread("b", "pss"), spread("b", "web"), spread("b", "own")
      printf "window %s: first command %s ms from launch, %s ms from its load (page-sent %s ms); PSS %s MB, web process %s MB (its own %s MB)\n", name, spread("a", "first"), spread("a", "from-load"), spread("a", "page-sent"), spread("a", "pss"), spread("a", "web"), spread("a", "own")
      ratios("first", 0, "first command (launch)")
      ratios("from-load", 1.3, "first command (load)")
      ratios("page-sent", 0, "first command (page)")
      ratios("pss", 1.8, "PSS at rest")
      ratios("web", 0, "web process PSS")
      ratios("own", 0, "web process own")
    }' "$2" "$3"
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
    bare=$(build=${builds[0]} measure "$tmp" "" "${builds[0]}/bare_window" "$tmp/bare-dir" bench/desktop_rest.js)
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
  echo "medians (ranges) of $runs runs, load at the end $(cut -d' ' -f1-3 /proc/loadavg):"
  figures "$tmp/bare" "$tmp/roadbare" >"$tmp/figbare"
  echo "  bare road (median ms from launch):$(road_medians "$tmp/roadbare")"
  for i in "${!builds[@]}"; do
    figures "$tmp/app$i" "$tmp/road$i" >"$tmp/fig$i"
    summary "${builds[$i]}" "$tmp/figbare" "$tmp/fig$i"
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

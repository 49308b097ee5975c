# Shared by the desktop benchmarks, which run the program as the test host.

# Closes the window the way a window manager does, gives the program ten
# seconds to end by itself, then ends it.
close_host() {
  local build=$1 pid=$2
  "$build/vellora-xclose" Vellora >/dev/null 2>&1
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# Runs the test host with the page script TMP/page.js, its output in TMP/out
# and TMP/err, until either holds LINE (the page's console lines come on
# either stream) or SECONDS pass, then closes it.
run_host_until() {
  local build=$1 tmp=$2 line=$3 seconds=$4 pid deadline
  "$build/vellora-test-host" "$tmp/page.js" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  deadline=$((SECONDS + seconds))
  until grep -aq "$line" "$tmp/out" "$tmp/err" 2>/dev/null || ((SECONDS > deadline)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  close_host "$build" "$pid"
}

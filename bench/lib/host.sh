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

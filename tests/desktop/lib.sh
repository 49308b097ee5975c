# Shared by the desktop window tests: polling, and finding a dialog window on
# the X display. Source it from a script that runs under xvfb-run.

# The page's process: the WebKitWebProcess among the descendants of the
# program started as $pid.
web_process() {
  local seen=" $pid " found=1 p pp comm
  while ((found)); do
    found=0
    while read -r p pp comm; do
      [[ $seen == *" $pp "* && $seen != *" $p "* ]] && { seen+="$p "; found=1; }
    done < <(ps -e -o pid=,ppid=,comm=)
  done
  for p in $seen; do
    [[ $(ps -o comm= -p "$p" 2>/dev/null) == WebKitWebProces* ]] && echo "$p"
  done
}

# Polls a condition for up to $1 seconds.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# What the window has said: its page script's console and the host's trace
# lines, from the files a script sends the window's output to, $tmp/out and
# $tmp/err (WebKit writes the console to one or the other by version).
window_said() { cat "$tmp/out" "$tmp/err" 2>/dev/null; }
# How many lines the window has said that match PATTERN (grep's).
lines_matching() { window_said | grep -ac -- "$1"; }
said_more_than() { (($(lines_matching "$1") > $2)); }
# wait_for_line LIMIT PATTERN [SEEN]: waits up to LIMIT seconds for the
# window to say a line matching PATTERN beyond the SEEN such lines counted
# before (none by default). Counting first and waiting after makes a line
# said before the input that should bring it not count:
#   seen=$(lines_matching "button left"); xdotool ...; wait_for_line 10 "button left" "$seen"
wait_for_line() { wait_for "$1" said_more_than "$2" "${3:-0}"; }

# Gives the X input focus to window ID and waits until it has it, so that
# keys sent next reach it.
focus_window() {
  xdotool windowfocus "$1" 2>/dev/null
  wait_for 10 has_focus "$1"
}
has_focus() { (($(xdotool getwindowfocus 2>/dev/null || echo 0) == $1)); }

# The ids of the shown top-level windows of a type (DIALOG, TOOLTIP, COMBO,
# ...: the end of its _NET_WM_WINDOW_TYPE), one a line.
windows_of_type() {
  local w
  for w in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable &&
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_$1\b" && echo "$w"
  done
}

# Whether a dialog window (a file dialog, a message box) is shown.
dialog_shown() { [[ -n $(windows_of_type DIALOG) ]]; }

# Counting a window script's checks, each said under the script's $label.
# Each is also told to the whole test run (VELLORA_TEST_PROGRESS, set by
# scripts/test), which counts what passed in a check its budget ended.
passed=0 failed=0
progress_said() { [[ -z ${VELLORA_TEST_PROGRESS-} ]] || echo "$1 $label: $2" >>"$VELLORA_TEST_PROGRESS"; }
pass() { echo "$label: ok: $*"; passed=$((passed + 1)); progress_said pass "$*"; }
failure() { echo "$label: FAILED: $*"; failed=$((failed + 1)); progress_said fail "$*"; }
# check NAME COMMAND...: passes NAME when COMMAND succeeds.
check() {
  local name=$1; shift
  if "$@"; then pass "$name"; else failure "$name"; fi
}
# The count line the test run reads, and the script's status.
counted() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

# built BUILD_DIR PROGRAM...: whether the programs are built; says which is not.
built() {
  local dir=$1 program
  shift
  for program; do
    [[ -x $dir/$program ]] && continue
    failure "build $dir/$program first"
    counted
    return 1
  done
}

# installed TOOL...: whether the commands are installed; says which is not.
installed() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null && continue
    failure "$tool is not installed"
    counted
    return 1
  done
}

# Runs SCRIPT again as `SCRIPT --inner BUILD TMP` under its own X server
# (a 1600x1000 screen unless SCREEN is given as WIDTHxHEIGHT), within LIMIT
# seconds, in a fresh home whose data, cache and config folders lie in TMP,
# a folder removed when the calling script ends. At the limit, or at Ctrl+C,
# the X server, the window and its web processes all end
# (scripts/lib/bounded), wherever they went.
run_inner_under_xvfb() {
  local limit=$1 script=$2 build=$3 screen=${4:-1600x1000}
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
  mkdir -p "$HOME"
  "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/bounded" "$limit" \
    xvfb-run -a -s "-screen 0 ${screen}x24" "$script" --inner "$build" "$tmp"
}

# What the page script said last under KEY: its console line "$probe: KEY
# ...", read from the program's output in $tmp/out and $tmp/err ($probe is
# the script's prefix, set by the calling script).
said() { cat "$tmp/out" "$tmp/err" 2>/dev/null | grep -a "$probe: $1" | tail -1; }
printed() { [[ -n $(said "$1") ]]; }
# The point the script named in its last "NAME at X Y" line.
point_of() { said "$1 at" | sed "s/.*$1 at //"; }
window_shown() { xwininfo -name Vellora 2>/dev/null | grep -q IsViewable; }
# The page's point "X Y" in window $main as a point of the screen, and a click there.
on_screen() {
  local ox oy x y
  ox=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {print $4}')
  oy=$(xwininfo -id "$main" | awk '/Absolute upper-left Y/ {print $4}')
  read -r x y <<<"$1"
  echo "$((ox + x)) $((oy + y))"
}
click_page_at() { xdotool mousemove $(on_screen "$1") click 1; }

# The saved notebooks of the data folder under $XDG_DATA_HOME, and the
# pictures their pages show.
saved_notebooks() { cat "$XDG_DATA_HOME"/net.ormivale.vellora.desktop/lessons/*/lesson.json 2>/dev/null; }
stored_pictures() { saved_notebooks | grep -o '"assetHash"' | wc -l; }
# The pictures a notebook's current or previous save names whose file is
# not in that notebook's assets folder, one "NOTEBOOK/HASH.EXT" a line; a
# save that cannot be read is named too.
missing_pictures() {
  local folder save names name
  for folder in "$XDG_DATA_HOME"/net.ormivale.vellora.desktop/lessons/*/; do
    for save in "$folder"lesson.json "$folder"lesson.prev.json; do
      [[ -f $save ]] || continue
      names=$(jq -r '.. | objects | select(has("assetHash")) | "\(.assetHash).\(.ext)"' "$save") ||
        { echo "$save (not read)"; continue; }
      for name in $names; do
        [[ -f $folder/assets/$name ]] || echo "$(basename "$folder")/$name"
      done
    done
  done
}
# pictures_on_disk WHEN: passes when every picture a saved notebook names
# is on disk.
pictures_on_disk() {
  local missing
  missing=$(missing_pictures)
  if [[ -z $missing ]]; then
    pass "$1: every picture the saved notebooks name is on disk"
  else
    failure "$1: pictures the saved notebooks name are not on disk: $(tr "\n" " " <<<"$missing")"
  fi
}

# The shipped program, build/vellora, driven with no page script: whether it
# has started (listed its library), read from the log in its data folder
# $data; whether a notebook it made is shown (the library is listed again
# once the notebook is saved); and the command search (Ctrl+K) running its
# first row for the words $1.
program_started() { grep -qs '"cmd":"library_list"' "$data/logs/app.log"; }
notebook_shown() { grep -so '"cmd":"[a-z_]*"' "$data/logs/app.log" | sed -n '/lesson_save/,$p' | grep -q library_list; }
command_search() {
  xdotool key ctrl+k
  sleep 0.5
  xdotool type --delay 40 "$1"
  sleep 0.5
  xdotool key Return
}

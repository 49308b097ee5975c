# Shared by the scripts' own tests: a copy of one of scripts/ in a folder of
# its own, run with a PATH of fake system tools (apt, dpkg-query, node,
# cmake...) beside the few real ones a script needs, so that what it would
# install or build is seen without installing or building anything.
# Source it; it sets $sandbox (removed on exit) and $sandbox/bin.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/bin" "$sandbox/tree/scripts"
for tool in bash env sed grep cmp cp cat dirname mkdir id dpkg head cut tr rm touch chmod; do
  ln -s "$(command -v "$tool")" "$sandbox/bin/$tool"
done

# fake NAME BODY: a tool on the sandbox's PATH that runs BODY (shell).
fake() {
  printf '#!/bin/bash\n%s\n' "$2" >"$sandbox/bin/$1"
  chmod +x "$sandbox/bin/$1"
}

# The body of a fake cmake that, when configuring (-S . -B DIR ...), writes
# what a real one leaves behind: build.ninja and the cache with the options
# given.
# shellcheck disable=SC2016
cmake_configures='
if [[ $1 == -S ]]; then
  dir=$4
  mkdir -p "$dir"
  touch "$dir/build.ninja"
  : >"$dir/CMakeCache.txt"
  for o in TESTS BENCH; do
    if [[ " $* " == *" -DVELLORA_$o=OFF "* ]]; then v=OFF; else v=ON; fi
    echo "VELLORA_$o:BOOL=$v" >>"$dir/CMakeCache.txt"
  done
fi'

# in_tree SCRIPT ARGS...: runs the tree's copy of scripts/SCRIPT.
in_tree() {
  local script=$1
  shift
  PATH=$sandbox/bin "$sandbox/tree/scripts/$script" "$@"
}

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
finish() {
  echo "$(basename "$0"): $failures failed"
  ((failures == 0))
}

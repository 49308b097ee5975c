#!/usr/bin/env bash
# scripts/build: the program's own road configures a new build folder without
# the tests and benchmarks and builds only the program; the full road on the
# same folder turns them back on and builds everything; the program's road
# leaves a folder's options as they are; the front end's road touches no
# build folder.
set -uo pipefail
source "$(dirname "$0")/sandbox.sh"
cp "$repo/scripts/build" "$sandbox/tree/scripts/"

# A cmake that notes each call and, when configuring, writes what a real one
# leaves behind.
fake cmake 'echo "$*" >>"$SANDBOX/cmake.log"'"$cmake_configures"
export SANDBOX=$sandbox
log=$sandbox/cmake.log
has() { grep -q -- "$2" <<<"$1"; }
lacks() { ! grep -q -- "$2" <<<"$1"; }

# road | args | folder | configures with ("none": not configured) | configure lacks | build call
cases=(
  "program road on a new folder|--program|build|-DVELLORA_TESTS=OFF -DVELLORA_BENCH=OFF|-|--build build --target vellora"
  "full road on that folder||build|-DVELLORA_TESTS=ON|-DVELLORA_TESTS=OFF|--build build$"
  "program road on a folder with tests|--program|build|none|-|--build build --target vellora"
  "release folder of its own|--program --dir build-release --type Release|build-release|-DCMAKE_BUILD_TYPE=Release -DVELLORA_TESTS=OFF|-|--build build-release --target vellora"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name args folder configures lacks_opt build <<<"$row"
  : >"$log"
  # shellcheck disable=SC2086
  (cd "$sandbox" && in_tree build $args >"$sandbox/out" 2>&1)
  check "$name: succeeds" [ $? = 0 ]
  configure=$(grep -- '^-S ' "$log")
  if [[ $configures == none ]]; then
    check "$name: keeps the folder's options" [ -z "$configure" ]
  else
    check "$name: configures $folder/" has "$configure" "-B $folder "
    for opt in $configures; do check "$name: configures with $opt" has "$configure" "$opt"; done
  fi
  [[ $lacks_opt == - ]] || check "$name: configures without $lacks_opt" lacks "$configure" "$lacks_opt"
  check "$name: builds with '$build'" grep -qE -- "^$build" "$log"
done
: >"$log"
(cd "$sandbox" && in_tree build --front-end >"$sandbox/out" 2>&1)
check "front end's road: succeeds" [ $? = 0 ]
check "front end's road: configures and builds nothing" [ ! -s "$log" ]
check "the full road's folder has its tests" grep -qx 'VELLORA_TESTS:BOOL=ON' "$sandbox/tree/build/CMakeCache.txt"
finish

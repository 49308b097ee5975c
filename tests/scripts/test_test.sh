#!/usr/bin/env bash
# scripts/test's own roads on a fresh copy of the tree (no dist/, no build
# folder), with fake build tools: a real sanitizer build of everything takes
# far longer than the test run can give it, and fuzzing needs minutes of its
# own. --sanitize builds the front end before anything of the core (the
# program embeds it), configures build-sanitize with the sanitizers and the
# tests, builds everything that folder has (every program ctest runs, the
# desktop tests among them) and runs ctest there. --fuzz sets up clang, builds
# every target of tests/fuzz with it and runs each, a finding failing the run.
# A hung core test is named with time to spare in a CI job of 90 minutes
# (a whole run takes 15 to 30): each test ctest runs, in the build folder
# given (BUILD_DIR), ends at the run's limit of a few minutes or at a limit
# of its own of half an hour at most. The whole run has a budget
# (VELLORA_TEST_BUDGET_SECONDS): a suite still running when it is spent is
# ended with what it started and named with the core tests it was running,
# the suites after it are named as not run, and the last line counts each
# as failed.
#
#   tests/scripts/test_test.sh [BUILD_DIR]
set -uo pipefail
source "$(dirname "$0")/sandbox.sh"
tree=$sandbox/tree
cp "$repo/scripts/test" "$repo/scripts/build" "$tree/scripts/"
mkdir -p "$tree/scripts/lib" "$tree/web/src" "$tree/tests/fuzz"
cp "$repo/scripts/lib/count-results.mjs" "$repo/scripts/lib/bounded" "$tree/scripts/lib/"
echo '{"name": "web"}' >"$tree/web/package.json"
echo 'export {};' >"$tree/web/src/main.ts"
fuzz_targets=$(cd "$repo/tests/fuzz" && ls -- *_fuzz.cpp | sed 's/\.cpp$//')
for t in $fuzz_targets; do touch "$tree/tests/fuzz/$t.cpp"; done
for tool in node mktemp tee find sort xargs sha256sum basename ls tail timeout sleep awk ps setsid; do ln -s "$(command -v "$tool")" "$sandbox/bin/$tool"; done

export SANDBOX=$sandbox
log=$sandbox/calls.log
# Every call in one log, in order.
fake setup-call 'echo "setup $*" >>"$SANDBOX/calls.log"'
cp "$sandbox/bin/setup-call" "$tree/scripts/setup"
fake npm 'echo "npm $* (in ${PWD##*/})" >>"$SANDBOX/calls.log"
mkdir -p ../dist && echo "<html>" >../dist/index.html'
# A configure writes what a real one leaves behind; a build of fuzz targets
# leaves each as a program that notes its run, ends as libFuzzer does (its
# last status line, a recommended dictionary, its closing line) and finds
# nothing, unless FUZZ_FINDS names it.
printf '%s\n' '#4096	DONE   cov: 12 ft: 34 corp: 5/60b lim: 4 exec/s: 2048 rss: 30Mb' \
  '###### Recommended dictionary. ######' '"ab" # Uses: 1' '###### End of recommended dictionary. ######' \
  'Done 4096 runs in 2 second(s)' >"$sandbox/fuzz-end"
fake cmake '
echo "cmake $* (CXX=${CXX-}; dist: $([[ -f dist/index.html ]] && echo built || echo missing))" >>"$SANDBOX/calls.log"
if [[ $1 == --build && $2 == build-fuzz ]]; then
  shift 3
  for t in "$@"; do
    printf "#!/bin/bash\necho \"run %s \$*\" >>\"\$SANDBOX/calls.log\"\ncat \"\$SANDBOX/fuzz-end\"\n[[ \" \${FUZZ_FINDS-} \" != *\" %s \"* ]]\n" "$t" "$t" >"build-fuzz/$t"
    chmod +x "build-fuzz/$t"
  done
fi'"$cmake_configures"
# With HANG set, the core tests hang in Slow.Hangs, past any budget.
fake ctest 'echo "ctest $* (in ${PWD##*/})" >>"$SANDBOX/calls.log"
if [[ -n ${HANG-} ]]; then
  echo "    Start  1: Quick.Passes"
  echo "    Start  2: Slow.Hangs"
  echo "1/2 Test  #1: Quick.Passes .....   Passed    0.01 sec"
  sleep 1000 &
  echo $! >"$SANDBOX/hung.pid"
  wait
fi
echo "100% tests passed, 0 tests failed out of 12"'
# The plain road's other suites, each a runner that passes.
mkdir -p "$tree/tests/desktop"
for script in scripts/lint tests/desktop/smoke.sh tests/desktop/first-window.sh; do
  printf '#!/bin/bash\necho "%s $*" >>"$SANDBOX/calls.log"\n' "$script" >"$tree/$script"
  chmod +x "$tree/$script"
done

run_road() {
  rm -rf "$tree/dist" "$tree/build" "$tree/build-sanitize" "$tree/build-fuzz" "$log"
  touch "$log"
  (cd "$sandbox" && in_tree test "$@" >"$sandbox/out" 2>&1)
}
line_of() { grep -n -m1 -- "$1" "$log" | cut -d: -f1; }

run_road --sanitize
check "--sanitize on a fresh tree: succeeds" [ $? = 0 ]
check "--sanitize: ends with the run's count" grep -qx '12 passed, 0 failed' "$sandbox/out"
check "--sanitize: sets up first" [ "$(line_of '^setup')" = 1 ]
check "--sanitize: builds the front end" grep -q '^npm run --silent build (in web)' "$log"
configure=$(grep -m1 -- '^cmake -S . -B build-sanitize ' "$log")
for opt in -fsanitize=address,undefined -DVELLORA_TESTS=ON -DCMAKE_EXE_LINKER_FLAGS=; do
  check "--sanitize: configures build-sanitize with $opt" grep -q -- "$opt" <<<"$configure"
done
check "--sanitize: builds no core before dist/ is built" bash -c '! grep -q -- "--build.*dist: missing" "$1"' _ "$log"
# The configure globs dist/, and warns that it is empty when it comes first.
check "--sanitize: configures build-sanitize once dist/ is built" grep -q -- '^cmake -S . -B build-sanitize .*dist: built' "$log"
check "--sanitize: builds everything build-sanitize has" grep -qE -- '^cmake --build build-sanitize \(' "$log"
check "--sanitize: runs ctest in build-sanitize" grep -q '^ctest .*(in build-sanitize)' "$log"
check "--sanitize: runs ctest after the build" [ "$(line_of '^ctest')" -gt "$(line_of '^cmake --build build-sanitize (')" ]
check "--sanitize: builds nothing into build/" bash -c '! grep -qE -- "-B build |--build build " "$1"' _ "$log"

watchdog=$(grep -m1 -oE -- '--timeout [0-9]+' "$log" | cut -d' ' -f2)
check "--sanitize: a core test with no limit of its own ends within 10 minutes (--timeout ${watchdog:-none})" \
  [ "${watchdog:-3600}" -le 600 ]

# The limits the tests carry, as ctest reads them from the build.
if [[ -n ${1-} ]]; then
  ctest --test-dir "$1" --show-only=json-v1 >"$sandbox/tests.json"
  # Each test over half an hour: "NAME LIMIT".
  long=$(node -e '
    const { tests } = JSON.parse(require("node:fs").readFileSync(process.argv[1], "utf8"));
    for (const t of tests) {
      const limit = t.properties?.find((p) => p.name === "TIMEOUT")?.value;
      if (limit > 1800) console.log(`${t.name} ${limit}`);
    }' "$sandbox/tests.json")
  check "every core test's own limit is half an hour at most${long:+ (over it: $long)}" [ -z "$long" ]
fi

run_road
check "the plain road on a fresh tree: succeeds" [ $? = 0 ]
check "the plain road: runs every suite in turn" \
  [ "$(grep -oE '^(ctest|npm run --silent test|scripts/lint|tests/desktop/smoke.sh|tests/desktop/first-window.sh)' "$log" |
    tr '\n' ' ')" = "ctest npm run --silent test scripts/lint tests/desktop/smoke.sh tests/desktop/first-window.sh " ]
check "the plain road: ends with the run's count" grep -qx '16 passed, 0 failed' "$sandbox/out"

# A budget the hung core tests outlast. It is well past what the set-up and
# build take here, with fake tools, so the core tests are reached.
HANG=1 VELLORA_TEST_BUDGET_SECONDS=20 run_road
status=$?
check "past its budget: the run fails" [ "$status" != 0 ]
check "past its budget: names the core tests still running" \
  grep -qx "== past the run's budget of 20s: ctest (running: Slow.Hangs)" "$sandbox/out"
check "past its budget: names the suites not run" \
  grep -qx "== not run within the run's budget: vitest, lint, desktop, desktop first-window" "$sandbox/out"
check "past its budget: counts what the core tests passed, and the ended and the unrun suites as failed" \
  grep -qx '1 passed, 5 failed' "$sandbox/out"
check "past its budget: runs nothing after the core tests" bash -c '! grep -q "^npm run --silent test\|^scripts/lint\|^tests/" "$1"' _ "$log"
hung=$(cat "$sandbox/hung.pid" 2>/dev/null)
# Ended is gone or a zombie: a machine's first process may be slow to reap
# what was orphaned, and kill -0 still finds a zombie.
ended() {
  local state
  for _ in $(seq 50); do
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)
    [[ -z $state || $state == Z ]] && return 0
    sleep 0.1
  done
  return 1
}
check "past its budget: what the core tests started is ended" bash -c "[ -n '$hung' ] && $(declare -f ended); ended '$hung'"

run_road --fuzz
check "--fuzz: succeeds" [ $? = 0 ]
check "--fuzz: sets up clang" grep -qx 'setup --fuzz' "$log"
configure=$(grep -m1 -- '^cmake -S . -B build-fuzz ' "$log")
check "--fuzz: configures build-fuzz with clang" grep -q 'CXX=clang++-19' <<<"$configure"
check "--fuzz: configures the fuzz targets on" grep -q -- '-DVELLORA_FUZZ=ON' <<<"$configure"
for t in $fuzz_targets; do
  check "--fuzz: builds $t" grep -qE -- "^cmake --build build-fuzz --target .*\b$t\b" "$log"
  check "--fuzz: runs $t for a while" grep -qE -- "^run $t -max_total_time=[0-9]+ " "$log"
done
check "--fuzz: counts each target" grep -qx "$(wc -w <<<"$fuzz_targets") passed, 0 failed" "$sandbox/out"
check "--fuzz: shows each target's runs and coverage" \
  [ "$(grep -c $'^#4096\tDONE   cov: 12 ' "$sandbox/out")" = "$(wc -w <<<"$fuzz_targets")" ]
finder=$(head -n1 <<<"$fuzz_targets")
FUZZ_FINDS=$finder run_road --fuzz
check "--fuzz: a finding of $finder fails the run" [ $? != 0 ]
check "--fuzz: a finding is counted as a failure" grep -qx "$(($(wc -w <<<"$fuzz_targets") - 1)) passed, 1 failed" "$sandbox/out"
finish

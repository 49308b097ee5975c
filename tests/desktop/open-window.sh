#!/usr/bin/env bash
# Desktop open test: a 200-page notebook opened in the window comes with its
# later pages still on their way (the window's own road to the core), and a
# change saved at once still writes every page, as stored, with the change
# on top (page script open-probe.js; the file read back from the data folder).
# The host makes the later pages only when the page asks, so the page shows
# that it had the notebook, and the board its first page drawn, before them.
#
#   tests/desktop/open-window.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [[ ${1:-} == --inner ]]; then
  build=$2 tmp=$3
  label="open window"
  probe=open-probe
  source tests/desktop/lib.sh
  data=$XDG_DATA_HOME/net.ormivale.vellora.desktop
  # The notebook of the browser test (web/e2e/largeLesson.mjs), saved through the core.
  node --input-type=module -e '
    const { largeLesson } = await import(process.argv[1]);
    const doc = largeLesson("les_open_window", 3 << 20, "Sổ 200 trang", 6);
    (await import("node:fs")).writeFileSync(process.argv[2], JSON.stringify({ id: doc.id, json: JSON.stringify(doc) }));
    (await import("node:fs")).writeFileSync(process.argv[3], JSON.stringify(doc));
  ' "$PWD/web/e2e/largeLesson.mjs" "$tmp/save.json" "$tmp/stored.json"
  "$build/vellora-cli" --data-dir "$data" invoke lesson_save --body-file "$tmp/save.json" >"$tmp/saved" ||
    failure "lesson_save: $(head -c 300 "$tmp/saved")"
  "$build/vellora-test-host" tests/desktop/page-helpers.js tests/desktop/open-probe.js --hold-rest >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  if wait_for 120 printed "saved\|failed"; then
    line=$(said "saved\|failed")
    shells=$(grep -o 'shells=[0-9]*' <<<"$line" | cut -d= -f2)
    check "the notebook came with its later pages on their way (${line#*: })" test "${shells:-0}" -ge 150
    check "the save waited for them and left nothing pending" grep -q "pending=false" <<<"$line"
    verdict=$(node --input-type=module -e '
      import { readFileSync } from "node:fs";
      import { isDeepStrictEqual as same } from "node:util";
      const doc = JSON.parse(readFileSync(process.argv[1], "utf8"));
      const disk = JSON.parse(readFileSync(process.argv[2], "utf8"));
      if (disk.pages.length !== doc.pages.length) { console.log(`${disk.pages.length} pages of ${doc.pages.length}`); process.exit(); }
      for (const [i, p] of doc.pages.entries()) {
        const ids = disk.pages[i].strokes.map((s) => s.id);
        const expected = p.strokes.map((s) => s.id).concat(i === 0 || i === 150 ? [`st_early_${i}`] : []);
        if (!same(ids, expected) || !same(disk.pages[i].strokes.slice(0, p.strokes.length), p.strokes) || !same(disk.pages[i].texts, p.texts)) {
          console.log(`page ${i} differs`);
          process.exit();
        }
      }
      console.log("whole");
    ' "$tmp/stored.json" "$data/lessons/les_open_window/lesson.json" 2>&1)
    check "every page is on disk as stored, with the two strokes on top ($verdict)" test "$verdict" = whole
  else
    failure "the page script never saved: $(window_said | grep -av vellora-trace | tail -2)"
  fi
  if wait_for 120 printed "whole\|failed"; then
    line=$(said "drawn")
    shells=$(grep -o 'shells=[0-9]*' <<<"$line" | cut -d= -f2)
    check "the board drew the first page before the later pages were made (${line#*: })" test "${shells:-0}" -ge 150
    pages=$(said "saved" | grep -o 'pages=[0-9]*')
    check "then the later pages filled the board ($(said "whole\|failed" | sed 's/^.*: //'))" test "$(said "whole" | grep -o 'pages=[0-9]*')" = "${pages:-none}"
  else
    failure "the board never had the whole notebook: $(window_said | grep -av vellora-trace | tail -2)"
  fi
  # The page's process ends in the middle of a reply whose later pages are
  # held; let go, they go to nobody and the window answers on.
  if wait_for 60 printed "held\|failed" && printed "held"; then
    kill -9 $(web_process)
    wait_for 120 printed "after\|failed"
    check "the page loaded again reads the notebook whole ($(said "after\|failed" | sed 's/^.*: //'))" \
      printed "after restart parts=2 whole"
    # The ended page's later pages are made on the core's thread, which may
    # finish them after the new page has read its own.
    check "every reply in parts, the ended page's too, had its later pages made" \
      wait_for 30 bash -c '[[ $(grep -c "reply lesson_open rest" "$1") == $(grep -c "reply lesson_open 200 first part" "$1") ]]' _ "$tmp/err"
    check "the program runs on" kill -0 "$pid"
  else
    failure "the page never had a first part with the later pages held: $(said "held\|failed")"
  fi
  "$build/vellora-xclose" Vellora >/dev/null 2>&1
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || kill "$pid"
  wait "$pid" 2>/dev/null
  counted
  exit
fi

build=${1:-build}
label="open window"
source tests/desktop/lib.sh
built "$build" vellora-test-host vellora-cli vellora-xclose || exit 1
run_inner_under_xvfb 240 "$0" "$build"

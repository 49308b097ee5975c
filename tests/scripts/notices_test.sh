#!/usr/bin/env bash
# scripts/lib/third-party-notices.mjs on the front end built in dist/: the
# notices name every font the program carries with the licence the font
# itself states (the KaTeX fonts' SIL Open Font License beside KaTeX's MIT),
# and each licence a package names with its text (pako's zlib licence beside
# its MIT one). A file in dist/ that comes from no known package fails the
# notices, since its licence is not known: one the bundler's record does not
# know (a script or stylesheet copied beside its output), one it built from
# a package outside the front end's dependencies, and a copy of a file of
# web/public or web/src not listed as the front end's own; one copied as it
# is from a package is named under that package. A package's code or data
# copied into web/src and built in, passed as the front end's own, fails too.
set -uo pipefail
source "$(dirname "$0")/sandbox.sh"
record=$repo/build/front-end-bundle.json
[[ -f $repo/dist/index.html && -f $record ]] || { echo "notices_test: build the front end first (scripts/build)"; exit 1; }
notices=$repo/scripts/lib/third-party-notices.mjs
export VELLORA_DIST_DIR=$sandbox/dist VELLORA_PUBLIC_DIR=$sandbox/public VELLORA_BUNDLE_RECORD=$sandbox/record.json
export VELLORA_WEB_SRC_DIR=$sandbox/src
cp -r "$repo/web/src" "$sandbox/src"

# plant NAME SOURCE [PUBLIC [FROM]]: dist/ as built, with one more file
# (SOURCE "-": random bytes), also dropped into web/public as PUBLIC, and
# recorded by the bundler as built from the sources FROM (comma-separated;
# "none": from no source).
plant() {
  rm -rf "$sandbox/dist" "$sandbox/public"
  cp -r "$repo/dist" "$sandbox/dist"
  cp -r "$repo/web/public" "$sandbox/public"
  cp "$record" "$sandbox/record.json"
  [[ $1 == - ]] && return
  mkdir -p "$(dirname "$sandbox/dist/$1")"
  if [[ $2 == - ]]; then head -c 4096 /dev/urandom >"$sandbox/dist/$1"; else cp "$2" "$sandbox/dist/$1"; fi
  if [[ ${3:--} != - ]]; then
    mkdir -p "$(dirname "$sandbox/public/$3")"
    cp "$sandbox/dist/$1" "$sandbox/public/$3"
  fi
  if [[ ${4:--} != - ]]; then
    node -e '
      const [file, bytes, record, from] = process.argv.slice(1);
      const fs = require("node:fs");
      const all = JSON.parse(fs.readFileSync(record, "utf8"));
      const sha256 = require("node:crypto").createHash("sha256").update(fs.readFileSync(bytes)).digest("hex");
      all.files[file] = { sha256, from: from === "none" ? [] : from.split(",") };
      fs.writeFileSync(record, JSON.stringify(all));
    ' "$1" "$sandbox/dist/$1" "$sandbox/record.json" "$4"
  fi
}
katex_ttf=$repo/web/node_modules/katex/dist/fonts/KaTeX_Main-Regular.ttf
# A KaTeX font with one byte of its outlines changed: a font from nowhere.
altered=$sandbox/altered.ttf
cp "$katex_ttf" "$altered"
printf '\x55' | dd of="$altered" bs=1 seek=$(($(stat -c %s "$altered") - 64)) conv=notrunc status=none

# Files that no package holds, written as a developer might.
printf 'window.extra = 1;\n' >"$sandbox/extra.js"
printf '.extra { color: red; }\n' >"$sandbox/extra.css"
index_js=$(cd "$repo/dist" && echo assets/index-*.js)
{ cat "$repo/dist/$index_js"; printf '\n'; } >"$sandbox/changed.js"
vite_client=$repo/web/node_modules/vite/dist/client/env.mjs

# case | planted file | its source | mode | status | output has (or, failing, the error names)
#   | also dropped into web/public as | recorded as built from
cases=(
  "as built|-|-|text|0|SIL OPEN FONT LICENSE"
  "an unknown font|assets/Unknown-Regular-Ab12Cd34.woff2|-|text|1|dist/assets/Unknown-Regular-Ab12Cd34.woff2"
  "an unknown data file|assets/table-Ab12Cd34.bin|-|dep5|1|dist/assets/table-Ab12Cd34.bin"
  "an altered font|assets/KaTeX_Main-Regular-Zz99Yy88.ttf|$altered|text|1|dist/assets/KaTeX_Main-Regular-Zz99Yy88.ttf"
  "a package's font copied as it is|assets/KaTeX_Main-Regular-Zz99Yy88.ttf|$katex_ttf|text|0|KaTeX_Main-Regular-Zz99Yy88.ttf"
  "a font dropped into web/public|fonts/Hand-Regular.ttf|$altered|text|1|web/public/fonts/Hand-Regular.ttf|fonts/Hand-Regular.ttf"
  "a data file dropped into web/public|words.bin|-|dep5|1|web/public/words.bin|words.bin"
  "a package's font dropped into web/public|Main.ttf|$katex_ttf|text|0|Main.ttf|Main.ttf"
  "a script copied into dist/assets|assets/extra-Ab12Cd34.js|$sandbox/extra.js|text|1|dist/assets/extra-Ab12Cd34.js"
  "a stylesheet copied into dist/assets|assets/extra-Ab12Cd34.css|$sandbox/extra.css|dep5|1|dist/assets/extra-Ab12Cd34.css"
  "a build tool's script copied into dist/assets|assets/env-Ab12Cd34.js|$vite_client|text|1|dist/assets/env-Ab12Cd34.js"
  "a built script changed after the build|$index_js|$sandbox/changed.js|text|1|dist/$index_js"
  "a script built from a package outside the dependencies|assets/extra-Ab12Cd34.js|$sandbox/extra.js|text|1|web/node_modules/vite/dist/client/env.mjs|-|web/src/main.tsx,web/node_modules/vite/dist/client/env.mjs"
  "a script built from outside the front end|assets/extra-Ab12Cd34.js|$sandbox/extra.js|text|1|scripts/lib/font-names.mjs|-|scripts/lib/font-names.mjs"
  "a built file the bundler names no source of|assets/extra-Ab12Cd34.js|$sandbox/extra.js|text|1|the bundler names no source of it|-|none"
  "the front end's own file copied by the bundler, not listed|assets/tokens-Ab12Cd34.css|$repo/web/src/theme/tokens.css|text|1|web/src/theme/tokens.css|-|web/src/theme/tokens.css"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name file source mode want has public from <<<"$row"
  plant "$file" "$source" "${public:--}" "${from:--}"
  node "$notices" "$mode" >"$sandbox/out" 2>"$sandbox/err"
  status=$?
  check "$name: $mode ends with status $want" [ "$status" = "$want" ]
  if [[ $want == 0 ]]; then
    check "$name: the notices name $has" grep -qF "$has" "$sandbox/out"
  else
    check "$name: the error names $has" grep -qF "$has" "$sandbox/err"
  fi
done

# A package's file copied into web/src and built into a script, as the
# front end's own source: case | where in web/src | the package's file.
copies=(
  "a package's script|vendor/pako.js|web/node_modules/pako/dist/pako.js"
  "a package's data|pdf/78-H.bcmap|web/node_modules/pdfjs-dist/cmaps/78-H.bcmap"
  "a build tool's script|lib/env.mjs|web/node_modules/vite/dist/client/env.mjs"
)
for row in "${copies[@]}"; do
  IFS='|' read -r name at origin <<<"$row"
  mkdir -p "$(dirname "$sandbox/src/$at")"
  cp "$repo/$origin" "$sandbox/src/$at"
  plant assets/extra-Ab12Cd34.js "$sandbox/extra.js" - "web/src/main.tsx,web/src/$at"
  node "$notices" text >"$sandbox/out" 2>"$sandbox/err"
  check "$name copied into web/src: the notices fail" [ $? = 1 ]
  check "$name copied into web/src: the error names the copy and its package's file" \
    grep -qF "web/src/$at is a copy of $origin" "$sandbox/err"
  rm "$sandbox/src/$at"
done
# The same source as the front end's own work passes.
printf 'export const extra = 1;\n' >"$sandbox/src/vendor/pako.js"
plant assets/extra-Ab12Cd34.js "$sandbox/extra.js" - "web/src/main.tsx,web/src/vendor/pako.js"
node "$notices" text >"$sandbox/out" 2>"$sandbox/err"
check "the front end's own source passes" [ $? = 0 ]
rm "$sandbox/src/vendor/pako.js"

# The notices as built, part by part.
plant - -
node "$notices" text >"$sandbox/text"
node "$notices" dep5 >"$sandbox/dep5"
section() { awk -v head="$1" 'index($0, head) == 1 { on = 1; print; next } /^-{72}$/ { on = 0 } on' "$sandbox/text"; }
katex_fonts=$(section "katex $(node -p 'require(process.argv[1]).version' "$repo/web/node_modules/katex/package.json"): fonts (OFL-1.1)")
for f in "$repo"/dist/assets/KaTeX_*; do
  check "the KaTeX fonts' notice names $(basename "$f")" grep -qxF "$(basename "$f")" <<<"$katex_fonts"
done
check "the KaTeX fonts' notice names KaTeX's reserved font names" grep -q 'Reserved Font Names: KaTeX_AMS, ' <<<"$katex_fonts"
check "the KaTeX fonts' notice names their copyright" grep -qF 'Khan Academy' <<<"$katex_fonts"
pako=$(section "pako ")
check "pako's notice has the MIT text" grep -qF 'Permission is hereby granted, free of charge' <<<"$pako"
check "pako's notice has the zlib text" grep -qF "This software is provided 'as-is'" <<<"$pako"
check "the notices name the compiled-in JSON library" grep -q '^JSON for Modern C++ (Expat' "$sandbox/text"
check "the copyright file gives the KaTeX fonts the OFL" \
  bash -c 'grep -A8 -F "Files: web/node_modules/katex/dist/fonts/*.ttf" "$1" | grep -qx "License: OFL-1.1"' _ "$sandbox/dep5"
check "the copyright file has the OFL's text" \
  bash -c 'grep -A1 -x "License: OFL-1.1" "$1" | grep -q "SIL OPEN FONT LICENSE"' _ "$sandbox/dep5"
check "the copyright file names no path outside the tree" bash -c '! grep -E "^Files:.* /" "$1"' _ "$sandbox/dep5"
finish

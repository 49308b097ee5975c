#!/usr/bin/env bash
# scripts/package on an already built program (BUILD_DIR): the package holds
# the program, its icons and its menu entry; its control fields name this
# version and a package for every library the program links, Tesseract's
# Vietnamese model among them; its program carries no debug information and
# answers --version from the unpacked root; its Installed-Size counts its
# files' own sizes. lintian finds no error or warning in it, and the same
# build packaged twice, the second time in a work folder on another file
# system where there is one, gives the same bytes. The notices give the KaTeX
# fonts the SIL Open Font License, and name every header-only library the
# program's objects were compiled with. The sources whose paths the program carries
# give the same objects when compiled without ccache in a copy of the tree at
# another path, and the program names no folder of its build. A plain `cmake --install` (the
# menu install) also installs the program stripped, and the README's removal
# line takes that install away and nothing of a package built since.
set -uo pipefail
build=$(realpath "${1:?usage: package_test.sh BUILD_DIR}")
source "$(dirname "$0")/sandbox.sh"
cd "$repo"

# The menu install rewrites the build folder's manifest: the developer's own
# is put back at the end.
manifest=$build/install_manifest.txt
[[ -f $manifest ]] && cp -p "$manifest" "$sandbox/install_manifest.kept"
# shellcheck disable=SC2064
trap "if [[ -f '$sandbox/install_manifest.kept' ]]; then cp -p '$sandbox/install_manifest.kept' '$manifest'; else rm -f '$manifest'; fi; rm -rf '$sandbox'" EXIT
menu=$sandbox/menu
cmake --install "$build" --prefix "$menu" >"$sandbox/install.log" 2>&1
check "cmake --install installs the program" [ -x "$menu/bin/vellora" ]
check "cmake --install strips the program" bash -c '! readelf -S "$1" | grep -q "\.debug_info"' _ "$menu/bin/vellora"

app_version=$(sed -n 's/.*kAppVersion = "\(.*\)";/\1/p' src/services/config/app_version.h)
deb_version=${app_version/-/\~}

if ! scripts/package --from-build "$build" --out "$sandbox" >"$sandbox/package.log" 2>&1; then
  cat "$sandbox/package.log"
  check "scripts/package succeeds" false
  finish
  exit
fi
deb=$sandbox/vellora_${deb_version}_$(dpkg --print-architecture).deb
check "the package is named vellora_<version>_<arch>.deb" [ -f "$deb" ]

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/vellora ./usr/share/applications/vellora.desktop ./usr/share/icons/hicolor/scalable/apps/vellora.svg \
  ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/vellora.png; do
  check "the package holds $f" grep -qxF "$f" <<<"$contents"
done
check "the package holds no test tool" bash -c '! grep -qE "vellora-(cli|test-host|xclose)" <<<"$1"' _ "$contents"

check "Package: vellora" [ "$(dpkg-deb -f "$deb" Package)" = vellora ]
check "Version: $deb_version" [ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ]
check "Architecture: $(dpkg --print-architecture)" [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ]
check "a Maintainer and a Description" [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] && [ -n "$(dpkg-deb -f "$deb" Description)" ]
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for p in tesseract-ocr-vie xdg-utils; do
  check "Depends names $p" grep -qxF "$p" <<<"$depends"
done

# Installed-Size is the package's own: each file's size in KiB rounded up,
# and 1 for each folder, as dpkg-gencontrol counts it. Blocks on the disk it
# was built on would tie it to that disk and to when the disk wrote it.
listed_size=$(dpkg-deb -c "$deb" | awk '{ kib += ($1 ~ /^[-l]/) ? int(($3 + 1023) / 1024) : 1 } END { print kib }')
check "Installed-Size counts the files' own sizes ($listed_size KiB)" \
  [ "$(dpkg-deb -f "$deb" Installed-Size)" = "$listed_size" ]

dpkg-deb -x "$deb" "$sandbox/root"
program=$sandbox/root/usr/bin/vellora
check "the packaged program carries no debug information" bash -c '! readelf -S "$1" | grep -q "\.debug_info"' _ "$program"
# Every library the program links, and Tesseract, which it opens by name,
# comes from a package that Depends names.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libs=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
libs+=$'\n'$(grep -aoE 'libtesseract\.so\.[0-9]+' "$program" | head -n1)
while read -r lib; do
  [[ -n $lib ]] || continue
  owner=$(dpkg -S "*/$multiarch/$lib" 2>/dev/null | head -n1 | cut -d: -f1)
  check "Depends names $owner, which ships $lib" grep -qxF "$owner" <<<"$depends"
done <<<"$libs"
check "the unpacked program answers --version" [ "$("$program" --version)" = "Vellora $app_version" ]

for f in copyright changelog.gz THIRD-PARTY-NOTICES.txt; do
  check "the package holds /usr/share/doc/vellora/$f" [ -s "$sandbox/root/usr/share/doc/vellora/$f" ]
done
check "the manual page names --version" bash -c 'zcat "$1" | grep -qF "\\-\\-version"' _ "$sandbox/root/usr/share/man/man1/vellora.1.gz"
check "the copyright file names the front end's packages" grep -q '^Files: web/node_modules/react/\*$' "$sandbox/root/usr/share/doc/vellora/copyright"
check "the notices are built into the program's front end" grep -q '^perfect-freehand ' "$repo/dist/THIRD-PARTY-NOTICES.txt"
check "the program has no .comment section" bash -c '! readelf -S "$1" | grep -q "\.comment"' _ "$program"

check "the package's notices give the KaTeX fonts their OFL text" \
  bash -c 'grep -A2 -F "$1" "$2" | grep -q "^KaTeX_" && grep -qF "SIL OPEN FONT LICENSE" "$2"' _ \
  "katex $(node -p 'require(process.argv[1]).version' "$repo/web/node_modules/katex/package.json"): fonts (OFL-1.1)" \
  "$sandbox/root/usr/share/doc/vellora/THIRD-PARTY-NOTICES.txt"
check "the copyright file gives the KaTeX fonts the OFL" \
  bash -c 'grep -A8 -F "Files: web/node_modules/katex/dist/fonts/" "$1" | grep -qx "License: OFL-1.1"' _ "$sandbox/root/usr/share/doc/vellora/copyright"

# The header-only C++ libraries the notices name are those the program is
# compiled with: each package of headers that the program's own objects read
# (by the build's dependency records) and that ships no library to link
# must be named in the copyright file. The kernel's interface headers are
# left out: their syscall note keeps them out of the program's licence.
header_only=$(ninja -C "$build" -t deps 2>/dev/null |
  awk '/^CMakeFiles\/vellora(_core|_desktop)?\.dir\// { keep = 1; next } /^[^ ]/ { keep = 0 } keep && $1 ~ /^\/usr\/include\// { print $1 }' |
  sort -u | xargs -r dpkg -S 2>/dev/null | cut -d: -f1 | sort -u |
  while read -r package; do
    [[ $package == linux-libc-dev || $(dpkg -L "$package" | grep -cE '\.(so|a)$') != 0 ]] || echo "$package"
  done)
check "the program is compiled with the headers of some header-only library" [ -n "$header_only" ]
for package in $header_only; do
  check "the copyright file names $package, whose headers the program is compiled with" \
    grep -qw -- "$package" "$sandbox/root/usr/share/doc/vellora/copyright"
done

# The program does not depend on the folder it was built in, with ccache or
# without it. A whole second build of the program without ccache takes longer
# than the test run can give it, so the part that could differ is built again:
# each source whose path the program carries (its panic reports name it) is
# compiled with this build's own command, without ccache, in a copy of the
# tree at another path, and must give the same object file, debug
# information and all.
# A sanitizer build (scripts/test --sanitize) is never packaged, and its
# instrumentation carries each source's path whatever the prefix maps say:
# the plain build is the one checked here.
if grep -q '^CMAKE_CXX_FLAGS:[A-Z]*=.*-fsanitize' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: folder independence, in a sanitizer build"
else
  copy=$sandbox/elsewhere/tree
  build_rel=$(realpath --relative-to="$repo" "$build")
  mkdir -p "$copy/$build_rel"
  cp -r "$repo/src" "$copy/"
  named=$(strings -a "$program" | grep -oE 'src/[A-Za-z0-9_/]+\.cpp' | sort -u)
  check "the program names the sources of its panic reports" [ -n "$named" ]
  check "the program names no folder of its build" bash -c '! strings -a "$1" | grep -qF -e "$2/" -e "$3"' _ "$program" "$repo" "$build"
  node -e '
    const [commands, repo, copy, named] = process.argv.slice(1);
    const wanted = new Set(named.split("\n").filter(Boolean));
    for (const c of require(commands)) {
      const source = c.file.startsWith(repo + "/") ? c.file.slice(repo.length + 1) : "";
      if (!wanted.has(source) || !/\/vellora(_core|_desktop)?\.dir\//.test(c.command)) continue;
      const output = / -o (\S+)/.exec(c.command)[1];
      console.log([output, c.command.split(repo).join(copy)].join("\t"));
    }' "$build/compile_commands.json" "$repo" "$copy" "$named" >"$sandbox/recompile"
  # Compiled side by side, as many at once as there are processors.
  n=0
  while IFS=$'\t' read -r object command; do
    mkdir -p "$copy/$build_rel/$(dirname "$object")"
    (cd "$copy/$build_rel" && CCACHE_DISABLE=1 bash -c "$command") >"$sandbox/recompile-$((n++)).log" 2>&1 &
    while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n; done
  done <"$sandbox/recompile"
  wait
  n=0
  while IFS=$'\t' read -r object _; do
    [[ -f $copy/$build_rel/$object ]] || cat "$sandbox/recompile-$n.log"
    n=$((n + 1))
    check "$object is the same built without ccache in another folder" cmp -s "$build/$object" "$copy/$build_rel/$object"
  done <"$sandbox/recompile"
  check "each source the program names was compiled again" [ "$(wc -l <"$sandbox/recompile")" -ge "$(wc -l <<<"$named")" ]
fi

# lintian's errors and warnings; its notes may stay.
if command -v lintian >/dev/null; then
  lintian -I -E --pedantic "$deb" >"$sandbox/lintian.log" 2>&1
  grep -E '^[EW]: ' "$sandbox/lintian.log"
  check "lintian finds no error or warning" bash -c '! grep -qE "^[EW]: " "$1"' _ "$sandbox/lintian.log"
else
  check "lintian is installed (scripts/setup installs it)" false
fi

# Packaged again with its work folder on another file system where there is
# one (shared memory), whose blocks are counted otherwise.
mkdir "$sandbox/again"
again_tmp=$sandbox
if [[ -d /dev/shm && -w /dev/shm && $(stat -f -c %T /dev/shm) != "$(stat -f -c %T "$sandbox")" ]]; then
  again_tmp=$(mktemp -d -p /dev/shm)
fi
TMPDIR=$again_tmp scripts/package --from-build "$build" --out "$sandbox/again" >"$sandbox/package-again.log" 2>&1
[[ $again_tmp == "$sandbox" ]] || rm -rf "$again_tmp"
check "the same build packaged twice gives the same bytes" cmp "$deb" "$sandbox/again/$(basename "$deb")"

# The README's removal of the menu install, after a package was built from
# the same folder.
check "the manifest lists only the menu install" bash -c '! grep -vq "^$1/" "$2"' _ "$menu" "$manifest"
xargs rm -f <"$manifest"
for f in bin/vellora share/applications/vellora.desktop share/icons/hicolor/scalable/apps/vellora.svg share/icons/hicolor/48x48/apps/vellora.png; do
  check "the README's removal line removes $f of the menu install" [ ! -e "$menu/$f" ]
done
finish

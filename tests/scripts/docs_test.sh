#!/usr/bin/env bash
# The README, docs/ and bench/README.md name the tree's files and folders in
# backticks and links: each one named must exist, so a file moved or renamed
# is not left pointing nowhere in what a newcomer reads. Words with a
# placeholder in them (NAME, DIR, <version>) and files made by a build are
# not looked for.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo" || exit 1

failed=0
checked=0
for doc in README.md docs/*.md bench/README.md; do
  [[ -f $doc ]] || { echo "FAIL: $doc is missing"; failed=1; continue; }
  base=$(dirname "$doc")
  # Markdown links, relative to the page.
  while IFS= read -r link; do
    target=${link%%#*}
    [[ -z $target || $target == http* ]] && continue
    checked=$((checked + 1))
    [[ -e $base/$target ]] || { echo "FAIL: $doc links to $target, which is not there"; failed=1; }
  done < <(grep -oE '\]\([^)]+\)' "$doc" | sed -E 's/^\]\(//; s/\)$//')
  # Backticked paths of the tree, relative to the top.
  while IFS= read -r word; do
    path=${word%% *}
    path=${path%:}
    [[ $path =~ (NAME|DIR|BUILD_DIR|PATH|<|\*|\.\.\.) ]] && continue
    [[ $path =~ ^(build|build-[a-z]+|dist)/ ]] && continue
    checked=$((checked + 1))
    [[ -e $path ]] || { echo "FAIL: $doc names $path, which is not in the tree"; failed=1; }
  done < <(grep -oE '`(src|web|tests|tools|bench|scripts|docs|share|icons)/[^`]*`' "$doc" | tr -d '`')
done

# The check itself must have read something, or a changed layout of the pages
# would pass it by matching nothing.
if ((checked < 20)); then
  echo "FAIL: only $checked paths found in the pages; the check no longer reads them"
  failed=1
fi
((failed == 0)) && echo "PASS: $checked paths named in the README, docs/ and bench/README.md are in the tree"
exit "$failed"

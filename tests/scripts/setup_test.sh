#!/usr/bin/env bash
# scripts/setup: the program's own road installs no test tools, the full one
# does, the fuzz road adds Debian's clang 19, and a Node.js older than the
# front end's build tool needs stops it with what to install, unless Debian
# offers one new enough and the installed one is the `node` found first on
# the path.
set -uo pipefail
source "$(dirname "$0")/sandbox.sh"
cp "$repo/scripts/setup" "$sandbox/tree/scripts/"

fake sudo 'exec "$@"'
fake npm 'exit 0'
# Installing nodejs puts the offered version's `node` in the sandbox's bin.
fake apt-get 'echo "$*" >>"$SANDBOX/apt.log"
if [[ $1 == install && " $* " == *" nodejs "* ]]; then
  printf "#!/bin/bash\necho v%s\n" "${NODE_OFFERED%%[-+~]*}" >"$SANDBOX/bin/node"
  chmod +x "$SANDBOX/bin/node"
fi'
fake apt-cache 'printf "nodejs:\n  Installed: (none)\n  Candidate: %s\n" "$NODE_OFFERED"'
# Every package counts as installed while $SANDBOX/all-installed exists.
fake dpkg-query 'if [[ -e $SANDBOX/all-installed ]]; then echo "install ok installed"; else exit 1; fi'
export SANDBOX=$sandbox

# name | node --version ("" = none; "first:" = in a folder ahead of the sandbox's bin) | the offered nodejs |
# installed | args | status | installs | installs not
cases=(
  "old node, Debian's too old|v18.20.4|18.20.4+dfsg-1~deb12u3|all||1|-|nodejs"
  "node just below 20.19|v20.18.3|18.20.4+dfsg-1~deb12u3|all||1|-|nodejs"
  "node 20.19 is enough|v20.19.0|18.20.4+dfsg-1~deb12u3|all||0|-|nodejs"
  "no node, Debian's new enough||20.19.2-1|all||0|nodejs|-"
  "old node, Debian's new enough|v18.19.0|20.19.2-1|all||0|nodejs|-"
  "old node first on the path, NodeSource's installed|first:v18.19.0|20.19.2-1nodesource1|all||1|nodejs|-"
  "the run road|v22.1.0|18.20.4|none|--run|0|libwebkit2gtk-4.1-dev libtesseract-dev cmake|chromium libgtest-dev libgmock-dev libbenchmark-dev xvfb imagemagick clang-format"
  "the full road|v22.1.0|18.20.4|none||0|libwebkit2gtk-4.1-dev chromium libgtest-dev libbenchmark-dev xvfb imagemagick clang-format dpkg-dev lintian|clang-19"
  "the fuzz road|v22.1.0|18.20.4|none|--fuzz|0|libwebkit2gtk-4.1-dev libgtest-dev clang-19 libclang-rt-19-dev|-"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name node offered installed args want installs installs_not <<<"$row"
  rm -rf "$sandbox/bin/node" "$sandbox/first" "$sandbox/apt.log"
  mkdir "$sandbox/first"
  touch "$sandbox/apt.log"
  if [[ $node == first:* ]]; then
    printf '#!/bin/bash\necho %s\n' "${node#first:}" >"$sandbox/first/node"
    chmod +x "$sandbox/first/node"
  elif [[ -n $node ]]; then
    fake node "echo $node"
  fi
  rm -f "$sandbox/all-installed"
  [[ $installed == all ]] && touch "$sandbox/all-installed"
  export NODE_OFFERED=$offered
  # shellcheck disable=SC2086
  PATH=$sandbox/first:$sandbox/bin "$sandbox/tree/scripts/setup" $args >"$sandbox/out" 2>&1
  status=$?
  check "$name: exits $want" [ "$status" = "$want" ]
  install_line=$(grep '^install ' "$sandbox/apt.log" | tr ' ' '\n')
  for p in $installs; do
    [[ $p == - ]] || check "$name: installs $p" grep -qx "$p" <<<"$install_line"
  done
  for p in $installs_not; do
    [[ $p == - ]] || check "$name: does not install $p" bash -c '! grep -qx "$1" <<<"$2"' _ "$p" "$install_line"
  done
  if [[ $want == 1 ]]; then
    check "$name: says which Node.js to install" grep -q "Node.js 20.19 or later" "$sandbox/out"
    if [[ $installs == - ]]; then
      check "$name: installs nothing" [ -z "$install_line" ]
    else
      check "$name: names the node first on the path" grep -qF "$sandbox/first/node" "$sandbox/out"
    fi
  fi
done
finish

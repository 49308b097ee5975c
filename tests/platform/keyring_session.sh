#!/usr/bin/env bash
# Runs the desktop keyring's tests against a real Secret Service: a private
# D-Bus session with gnome-keyring unlocked by a password on standard input,
# no display, all of it inside a temporary home. Also a round trip of a key
# through two runs of vellora-cli --keyring, after which the data folder
# (its command log included) must hold no part of the key.
#
#   keyring_session.sh TESTS_BINARY CLI_BINARY
#
# Exit 77 (skipped) only when the keyring daemon cannot start at all.
set -euo pipefail

if [[ ${1-} == --inside ]]; then
  tests=$2 cli=$3 work=$4
  if ! printf 'vellora-test-password' | gnome-keyring-daemon --unlock --components=secrets >"$work/daemon.env" 2>"$work/daemon.err"; then
    echo "keyring_session: skipped, gnome-keyring-daemon could not start: $(cat "$work/daemon.err")"
    exit 77
  fi
  VELLORA_KEYRING_SESSION=running "$tests" --gtest_filter='KeyringSecretStore.*'

  key='AIzaSyB-k3yr1ng-r0und-tr1p-9f8e'
  data=$work/data
  set_reply=$("$cli" --data-dir "$data" --keyring invoke ai_key_set "{\"provider\":\"gemini\",\"key\":\"  $key\\n\"}")
  status_reply=$("$cli" --data-dir "$data" invoke ai_key_status '{"provider":"gemini"}' --keyring)
  memory_reply=$("$cli" --data-dir "$data" invoke ai_key_status '{"provider":"gemini"}')
  "$cli" --data-dir "$data" --keyring invoke ai_key_delete '{"provider":"gemini"}' >/dev/null
  gone_reply=$("$cli" --data-dir "$data" --keyring invoke ai_key_status '{"provider":"gemini"}')
  expect() {
    if [[ $1 != "$2" ]]; then
      echo "keyring_session: expected $2, got $1" >&2
      exit 1
    fi
  }
  expect "$set_reply" '{"provider":"gemini","present":true,"masked":"****9f8e"}'
  expect "$status_reply" '{"provider":"gemini","present":true,"masked":"****9f8e"}'
  expect "$memory_reply" '{"provider":"gemini","present":false,"masked":null}'
  expect "$gone_reply" '{"provider":"gemini","present":false,"masked":null}'
  [[ $(grep -c '"cmd":"ai_key_' "$data/logs/app.log") == 5 ]] || { echo "keyring_session: log lines missing" >&2; exit 1; }
  if grep -rF -e "${key:0:12}" -e "${key:12:12}" "$data"; then
    echo "keyring_session: the key reached the data folder" >&2
    exit 1
  fi
  echo "keyring_session: keyring round trip passed"
  exit 0
fi

tests=$(realpath "$1") cli=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-such-bus" VELLORA_KEYRING_SESSION=absent \
  "$tests" --gtest_filter='KeyringSecretStore.*'

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "keyring_session: skipped, dbus-run-session or gnome-keyring-daemon is not installed (scripts/setup installs them)"
  exit 77
fi
dbus-run-session -- bash "$0" --inside "$tests" "$cli" "$work"

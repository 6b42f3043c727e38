# What the benchmark scripts share. Sourced by bench/<name>/run.sh right after
# `set -euo pipefail`, with the script's own arguments: moves to the project's
# root and sets
#   build  the build folder (first argument, default build)
#   qrn    the program in it, as an absolute path
#   work   a temporary folder, removed on exit unless KEEP is set
# On exit (CTRL+C included) every server started with `serve` is stopped and
# the folders in `remove` are deleted.
# shellcheck shell=bash

cd "$(dirname "$0")/../.." || exit 1
build=${1:-build}
qrn=$PWD/$build/qrn
work=$(mktemp -d)
pids=()
remove=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "${remove[@]}"; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# serve NAME COMMAND...: starts a server that prints its base URL as its first
# line (the sandbox, bench/e2e's static server) and waits for that line. The
# URL is then in $url and in $work/NAME.url, the server's errors in
# $work/NAME.log. A server that ends before printing ends the script.
serve() {
  local name=$1
  shift
  "$@" >"$work/$name.url" 2>"$work/$name.log" &
  local pid=$!
  pids+=("$pid")
  until [ -s "$work/$name.url" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "bench: the server '$name' ended before giving its URL:" >&2
      cat "$work/$name.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  # shellcheck disable=SC2034 # read by the scripts that source this file
  url=$(head -n 1 "$work/$name.url")
}

# api_key_home DIR URL: makes DIR a home whose default profile reaches URL with
# the sandbox's API key.
api_key_home() {
  mkdir -p "$1/.qrn"
  printf 'profiles:\n    default:\n        authentication-method: api_key\n        base-url: %s\n        api-key: demo-api-key\ndefault-profile: default\n' \
    "$2" >"$1/.qrn/config.yaml"
}

# password_home DIR URL: makes DIR a home whose default profile is logged in to
# URL with the sandbox's password account.
password_home() {
  mkdir -p "$1"
  HOME=$1 QRN_USERNAME=demo QRN_PASSWORD=demo "$qrn" auth login "$2" >/dev/null
}

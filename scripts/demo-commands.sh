#!/usr/bin/env bash
# The demo's commands, on a built folder: starts the local sandbox platform,
# logs in to it with a throw-away HOME, runs a few commands (each shown before
# it runs), and stops the sandbox again. scripts/demo.sh runs it after its
# build; CTest runs it too, so the README's first command keeps working.
# Usage: scripts/demo-commands.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
q=$build/qrn
[ -x "$q" ] && [ -x "$build/qrn-sandbox" ] || {
  echo "demo: $build/qrn and $build/qrn-sandbox are not built" >&2
  exit 1
}

# A throw-away HOME keeps the demo's profile out of the user's own configuration.
work=$(mktemp -d)
"$build/qrn-sandbox" >"$work/url" &
sandbox=$!
trap 'kill "$sandbox" 2>/dev/null; wait "$sandbox" 2>/dev/null; rm -rf "$work"' EXIT
until [ -s "$work/url" ]; do
  kill -0 "$sandbox" 2>/dev/null || {
    echo "demo: qrn-sandbox did not start" >&2
    exit 1
  }
  sleep 0.1
done
url=$(head -n 1 "$work/url")
mkdir "$work/home"
export HOME=$work/home

# No command's output goes into a pipe: a reader that leaves early (head) ends
# the writer with SIGPIPE, which pipefail would take for the demo's failure.
set -x
$q version
$q --help
QRN_USERNAME=demo QRN_PASSWORD=demo $q auth login "$url"
$q auth
$q profiles
$q dm admin roles --path '$[0:3]'
$q dm admin roles get ADMIN
$q --json dm admin roles get ADMIN
$q dm admin roles get ADMIN --path '$.name'
$q __complete dm admin roles get ""
$q dm data-locations --path '$[0:2]'
$q logs --after "2025-03-29 12:00:00" --before "2025-03-29 12:30:00" --format LONG
$q completion bash >"$work/qrn.bash"
head -n 3 "$work/qrn.bash"

#!/usr/bin/env bash
# Installs what is needed, builds, starts the local sandbox platform, logs in to it, runs a few
# commands, and stops it again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
q=build/qrn

# A throw-away HOME keeps the demo's profile out of the user's own configuration.
demo_home=$(mktemp -d)
out=$(mktemp)
build/qrn-sandbox >"$out" &
sandbox=$!
trap 'kill "$sandbox" 2>/dev/null; wait "$sandbox" 2>/dev/null; rm -rf "$demo_home" "$out"' EXIT
until [ -s "$out" ]; do
  kill -0 "$sandbox" 2>/dev/null || { echo "qrn-sandbox did not start" >&2; exit 1; }
  sleep 0.1
done
url=$(head -n 1 "$out")
export HOME="$demo_home"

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
$q completion bash | head -n 3

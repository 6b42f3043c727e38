#!/usr/bin/env bash
# What a kept access token saves, against the local sandbox:
#  1. `qrn dm admin roles get ADMIN` with a password profile whose access token is kept
#     (warm) next to the same command with an API key (target: at most 1.1 times), and the
#     same password command with nothing kept (every run refreshes) for comparison;
#  2. the TAB completion `qrn __complete dm admin roles get ''` likewise;
#  3. the requests that reach the identity server during 100 commands of a password profile
#     just logged in, and during 100 commands that each start with nothing kept.
# Usage: bench/token/run.sh [build-folder]   (needs hyperfine, curl). RUNS sets the runs of
# the timed cases (default 100).
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/../lib.sh"
runs=${RUNS:-100}

serve sandbox "$build/qrn-sandbox"
port=${url##*:}
support=http://127.0.0.1:$port/_sandbox

api=$work/api
api_key_home "$api" "$url"
pw=$work/pw
password_home "$pw" "$url"
cache=$pw/.qrn/token-cache.json

compare() {  # compare <label> <qrn arguments>
  echo "## $1: password profile with a kept token, then API key"
  # hyperfine runs each command in the environment it was started with: two runs of
  # hyperfine would time the two profiles at different moments, so HOME is set per command.
  hyperfine -N -w 5 -r "$runs" --style basic \
    "env HOME=$pw $qrn $2" "env HOME=$api $qrn $2" 2>&1 | grep -E '^Benchmark|Time \(mean|±|faster|slower'
  echo "## $1: password profile with nothing kept (discovery, refresh and save every run)"
  hyperfine -N -w 5 -r "$runs" --style basic --prepare "rm -f $cache" \
    "env HOME=$pw $qrn $2" 2>&1 | grep -E '^Benchmark|Time \(mean|±'
}

[ -n "${SKIP_TIMES:-}" ] || compare "one command" "-o /dev/null dm admin roles get ADMIN"
[ -n "${SKIP_TIMES:-}" ] || compare "TAB completion" "__complete dm admin roles get ''"

identity_requests() {  # the journal's requests to the identity server
  curl -s "$support/journal" | grep -oE '"path": ?"/auth/[^"]*"' | wc -l
}
count() {  # count <label> <prepare command>
  curl -s -X DELETE "$support/journal" >/dev/null
  for _ in $(seq 100); do
    eval "$2"
    HOME=$pw "$qrn" -o /dev/null dm admin roles get ADMIN 2>/dev/null
  done
  echo "$1: $(identity_requests) requests to the identity server for 100 commands"
}
echo "## identity-server requests"
password_home "$pw" "$url"
count "just logged in, token kept" ":"
count "nothing kept before each command" "rm -f $cache"

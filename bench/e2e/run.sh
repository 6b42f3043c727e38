#!/usr/bin/env bash
# End-to-end rendering of a large answer: `qrn dm admin roles` answered with a
# generated JSON document of about 100 MiB by a tiny local static server, next
# to `curl -o /dev/null` (the transfer alone) and `curl | jq .` (a transfer and
# a rendering) on the same server, then the same with the answer sent chunked
# (no Content-Length). Output goes to /dev/null everywhere.
# Usage: bench/e2e/run.sh [build-folder] [size-MiB]   (needs hyperfine, curl, jq, python3)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/../lib.sh"
size=${2:-100}
runs=${RUNS:-10}

answer=${ANSWER:-/tmp/qrn-bench-answer-$size.json}
[ -s "$answer" ] || python3 bench/render/gen_answer.py "$answer" "$size"

bench() {  # bench <label> <base-url>
  local label=$1 url=$2
  local home="$work/home-$label"
  api_key_home "$home" "$url"  # the static server reads no key
  local target="$url/dm/api/rest/admin/roles"
  echo "== $label"
  HOME="$home" hyperfine -N -w 2 -r "$runs" \
    -n "qrn (YAML)" "$qrn dm admin roles" \
    -n "qrn --json" "$qrn --json dm admin roles" \
    -n "curl -o /dev/null" "curl -s -o /dev/null $target" \
    -n "curl | jq ." "sh -c 'curl -s $target | jq . >/dev/null'"
  echo "peak memory of qrn (KiB): $(HOME="$home" /usr/bin/time -f %M "$qrn" dm admin roles 2>&1 >/dev/null | tail -n 1)"
}

serve length python3 bench/e2e/static_server.py "$answer"
bench "Content-Length" "$url"
serve chunked python3 bench/e2e/static_server.py "$answer" --no-length
bench "chunked" "$url"

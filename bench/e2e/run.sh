#!/usr/bin/env bash
# End-to-end rendering of a large answer: `qrn dm admin roles` answered with a
# generated JSON document of about 100 MiB by a tiny local static server, next
# to `curl -o /dev/null` (the transfer alone) and `curl | jq .` (a transfer and
# a rendering) on the same server, then the same with the answer sent chunked
# (no Content-Length). Output goes to /dev/null everywhere.
# Usage: bench/e2e/run.sh [build-folder] [size-MiB]   (needs hyperfine, curl, jq, python3)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
size=${2:-100}
qrn=$PWD/$build/qrn
runs=${RUNS:-10}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

answer=${ANSWER:-/tmp/qrn-bench-answer-$size.json}
[ -s "$answer" ] || python3 bench/render/gen_answer.py "$answer" "$size"

start() {  # start <name> [server options...]: starts a server, its URL in $work/<name>.url
  local name=$1; shift
  python3 bench/e2e/static_server.py "$answer" "$@" >"$work/$name.url" &
  pids+=($!)
  until [ -s "$work/$name.url" ]; do sleep 0.05; done
}

bench() {  # bench <label> <base-url>
  local label=$1 url=$2
  local home="$work/home-$label"
  mkdir -p "$home/.qrn"
  printf 'profiles:\n    default:\n        authentication-method: api_key\n        base-url: %s\n        api-key: k\ndefault-profile: default\n' "$url" >"$home/.qrn/config.yaml"
  local target="$url/dm/api/rest/admin/roles"
  echo "== $label"
  HOME="$home" hyperfine -N -w 2 -r "$runs" \
    -n "qrn (YAML)" "$qrn dm admin roles" \
    -n "qrn --json" "$qrn --json dm admin roles" \
    -n "curl -o /dev/null" "curl -s -o /dev/null $target" \
    -n "curl | jq ." "sh -c 'curl -s $target | jq . >/dev/null'"
  echo "peak memory of qrn (KiB): $(HOME="$home" /usr/bin/time -f %M "$qrn" dm admin roles 2>&1 >/dev/null | tail -n 1)"
}

start length
start chunked --no-length
bench "Content-Length" "$(head -n 1 "$work/length.url")"
bench "chunked" "$(head -n 1 "$work/chunked.url")"

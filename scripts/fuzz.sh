#!/usr/bin/env bash
# Runs one fuzz target of tests/fuzz (json, jsonpath, iregexp, config, url_trace,
# cli, yaml_input) with libFuzzer for SECONDS seconds, under AddressSanitizer and
# UndefinedBehaviorSanitizer. Builds build-fuzz/ with clang when needed.
#
# New inputs that reach new code are kept in build-fuzz/corpus/NAME (not
# committed). A fault stops the run and leaves the input in
# build-fuzz/artifacts/NAME/; replay it with `build-fuzz/fuzz_NAME FILE` (or
# `build/fuzz_replay NAME DIR`), mend the fault, then copy the file into
# tests/fuzz/found/NAME: the ordinary test suite replays it from then on.
#
# Usage: scripts/fuzz.sh NAME SECONDS [libFuzzer options...]
#   MAX_LEN=n sets the largest input (default: 16384 for the JSON and JSONPath
#   targets, whose faults hide in deep nesting; 4096 for the others).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
name=$1 seconds=$2
shift 2
dir=build-fuzz
case $name in
  json | jsonpath) default_len=16384 ;;
  *) default_len=4096 ;;
esac
[ -f "$dir/build.ninja" ] ||
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRN_FUZZ=ON
cmake --build "$dir" --target "fuzz_$name"
mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
exec "$dir/fuzz_$name" -max_total_time="$seconds" -max_len="${MAX_LEN:-$default_len}" -timeout=10 \
  -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$dir/artifacts/$name/" "$@" \
  "$dir/corpus/$name" "tests/fuzz/seeds/$name" "tests/fuzz/found/$name"

#!/usr/bin/env bash
# The I-Regexp matcher of the JSONPath functions match and search: CPU time and
# throughput per pattern and text size (10 KB to MAX bytes), each the best of
# three runs on a fresh program. Builds regex_bench against the given build
# folder's libqrncore.a (default build). Prints a Markdown table.
# Usage: bench/regex/run.sh [build-folder] [MAX-bytes]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
max=${2:-1000000}
cmake --build "$build" --target qrncore >/dev/null
exe=$build/regex_bench
g++ -std=c++20 -O2 -I src bench/regex/regex_bench.cpp "$build/libqrncore.a" -o "$exe"
"$exe" "$max"

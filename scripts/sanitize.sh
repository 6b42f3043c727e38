#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (or the folder given) and runs the whole test suite there; the
# end-to-end tests start that folder's qrn and qrn-sandbox, so the child
# processes are checked too. Every report of every process, from the build on,
# is written to <folder>/sanitizer-logs. Fails when a test fails or when any
# report was written, and prints the reports.
# Usage: scripts/sanitize.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-asan}
[ -f "$dir/build.ninja" ] ||
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRN_SANITIZE=ON
logs=$dir/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
status=0
cmake --build "$dir" || status=$?
if [ "$status" -eq 0 ]; then
  ctest --test-dir "$dir" --output-on-failure -j2 || status=$?
fi
if [ -n "$(ls -A "$logs")" ]; then
  echo "Sanitizer reports in $logs:" >&2
  for f in "$logs"/*; do
    echo "==== $f" >&2
    cat "$f" >&2
  done
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"

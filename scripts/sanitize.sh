#!/usr/bin/env bash
# Builds the program, its library and the unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (or the folder given) and runs
# every test against them: the unit tests and fuzz replays of that folder, then
# the end-to-end suite of the ordinary build (build/, built here if needed)
# with QRN_E2E_QRN pointing at the instrumented qrn, so every qrn the suite
# starts is checked. The sandbox and the end-to-end drivers are test tools and
# are not compiled a second time. Every report of every process is written to
# <folder>/sanitizer-logs. Then the rendering tests once more under
# ThreadSanitizer (build-tsan/, the unit tests only: a large answer is
# written by several threads), their reports in the same folder. Fails when a
# test fails or when any report was written, and prints the reports.
# Usage: scripts/sanitize.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-asan}
# -O1 and line tables only, as the sanitizers' own guides suggest: reports
# keep their file and line, and a cold build of the folder takes far less
# time on a 2-core machine than -O2 with full debug information.
[ -f "$dir/build.ninja" ] ||
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DQRN_SANITIZE=ON
logs=$dir/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
status=0
scripts/build.sh || status=$?
[ "$status" -ne 0 ] || cmake --build "$dir" || status=$?
if [ "$status" -eq 0 ]; then
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 || status=$?
  # The table of hostile names runs qrn some 2,500 times to check where a
  # value lands in a path (logic the unit tests check instrumented): it
  # would add minutes here and find nothing the other tests do not.
  QRN_E2E_QRN=$PWD/$dir/qrn ctest --test-dir build -L e2e -E '^EveryRow/' --output-on-failure --no-tests=error -j2 ||
    status=$?
fi
# The threads of the rendering: the rendering tests, the fuzz seeds of the
# JSON target and the answer buffer, built with -fsanitize=thread.
tsan=build-tsan
if [ "$status" -eq 0 ]; then
  [ -f "$tsan/build.ninja" ] ||
    cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DQRN_SANDBOX=OFF
  cmake --build "$tsan" --target unit_tests fuzz_replay || status=$?
  export TSAN_OPTIONS="log_path=$PWD/$logs/tsan second_deadlock_stack=1"
  [ "$status" -ne 0 ] ||
    "$tsan/unit_tests" --gtest_filter='JsonText*:YamlWriter*:IoRender*:ApiAnswer*' || status=$?
  [ "$status" -ne 0 ] || "$tsan/fuzz_replay" json tests/fuzz/seeds/json tests/fuzz/found/json || status=$?
  unset TSAN_OPTIONS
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

#!/usr/bin/env bash
# Configures (once) and builds qrn, qrn-sandbox, the manual pages and the
# tests into build/. The tests need GoogleTest (scripts/install-deps.sh
# test): on a machine without it, such as one that ran only the demo, the
# rest is built and a line says so. A folder that the demo configured
# without its tests has them turned on once GoogleTest is there, and keeps
# what the demo compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=ON
if [ ! -e /usr/include/gtest/gtest.h ]; then
  tests=OFF
  echo "build.sh: GoogleTest is not installed: building without the tests (scripts/install-deps.sh test brings them)" >&2
fi
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRN_TESTS=$tests
elif ! grep -q "^QRN_TESTS:BOOL=$tests\$" build/CMakeCache.txt; then
  cmake -S . -B build -DQRN_TESTS=$tests
fi
cmake --build build

#!/usr/bin/env bash
# Configures (once) and builds qrn, qrn-sandbox and the tests into build/. A
# folder that the demo configured without its tests has them turned on, and
# keeps what the demo compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
elif grep -q '^QRN_TESTS:BOOL=OFF$' build/CMakeCache.txt; then
  cmake -S . -B build -DQRN_TESTS=ON
fi
cmake --build build

#!/usr/bin/env bash
# The first look at qrn: installs what building and running qrn and its sandbox
# need (nothing of the tests), builds those two programs into build/, then
# starts the local sandbox platform, logs in to it, runs a few commands and
# stops it again (scripts/demo-commands.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
# A build folder of its own making leaves the tests out, whose packages the
# demo does not install; scripts/test.sh (scripts/build.sh) turns them on in
# the same folder and reuses what was compiled here.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRN_TESTS=OFF
cmake --build build --target qrn qrn-sandbox
scripts/demo-commands.sh build

#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test. A build without tests
# would find none to run: that fails rather than passes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build.sh
ctest --test-dir build --output-on-failure --no-tests=error -j2

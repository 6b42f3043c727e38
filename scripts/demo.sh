#!/usr/bin/env bash
# Installs what is needed, builds, and runs qrn for real.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
q=build/qrn
set -x
$q --help
$q version
$q completion bash | head -n 5

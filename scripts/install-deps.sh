#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzz targets (clang and its
# libFuzzer and sanitizer runtimes) and the benchmarks need. Idempotent.
set -euo pipefail
pkgs=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev uuid-dev
  nlohmann-json3-dev libsimdjson-dev libyaml-cpp-dev
  libcpp-httplib-dev libgtest-dev
  bash-completion zsh fish
  python3 python3-yaml
  nginx openssl
  clang libclang-rt-14-dev
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

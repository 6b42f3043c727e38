#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzz targets (clang and its
# libFuzzer and sanitizer runtimes), the benchmarks and the Debian package
# (cpack's dependency scan, man and groff for the manual pages) need. Idempotent.
set -euo pipefail
pkgs=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev uuid-dev
  nlohmann-json3-dev libsimdjson-dev libyaml-cpp-dev
  libcpp-httplib-dev libgtest-dev
  bash-completion zsh fish
  man-db groff-base dpkg-dev file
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

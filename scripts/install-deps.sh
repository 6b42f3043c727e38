#!/usr/bin/env bash
# Installs the Debian packages of one use of the project, with what it builds
# on. Idempotent: installs only what is missing.
# Usage: scripts/install-deps.sh [demo|package|test|bench]
#   demo     building and running qrn and qrn-sandbox (scripts/demo.sh)
#   package  that, and what making the Debian package needs (cpack's
#            dependency scan: dpkg-dev and file), for the README's Install
#   test     (the default) that, and what the tests, the fuzz targets (clang
#            and its libFuzzer and sanitizer runtimes) and the Debian package
#            (cpack's dependency scan, man and groff for the manual pages,
#            lintian) need (scripts/test.sh, CI)
#   bench    that, and the tools the benchmarks under bench/ compare with or
#            time them by (run by hand)
set -euo pipefail
use=${1:-test}

# qrn needs a C++20 compiler, CMake and Ninja, libcurl's headers (the library
# itself is opened at run time) and yaml-cpp; the sandbox, cpp-httplib (which
# brings OpenSSL's, zlib's and brotli's headers) and nlohmann-json.
demo=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libyaml-cpp-dev
  libcpp-httplib-dev libssl-dev nlohmann-json3-dev
)
# GoogleTest; the shells the completion scripts are tried in; the manual-page
# and package checks (lintian among them); the YAML oracle of the writer's tests; nginx and openssl
# for the HTTP/2 tests; clang for the fuzz targets; clang-format, which CI
# checks the tree with.
test=(
  libgtest-dev
  bash-completion zsh fish
  man-db groff-base dpkg-dev file lintian
  python3 python3-yaml
  nginx openssl
  clang libclang-rt-14-dev clang-format
)
bench=(hyperfine jq gojq curl strace time bc)
# cpack finds the libraries the program links with dpkg-shlibdeps, and the
# programs among the files with file.
package=(dpkg-dev file)

case $use in
  demo) pkgs=("${demo[@]}") ;;
  package) pkgs=("${demo[@]}" "${package[@]}") ;;
  test) pkgs=("${demo[@]}" "${test[@]}") ;;
  bench) pkgs=("${demo[@]}" "${test[@]}" "${bench[@]}") ;;
  *)
    sed -n '2,13p' "$0" >&2
    exit 2
    ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  # A package removed but not purged is still known to dpkg: only its status says it is gone.
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

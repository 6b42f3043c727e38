#!/bin/sh
# Start-up time and peak memory of the commands that send no request.
# Usage: bench/startup/run.sh [path/to/qrn]   (default: build/qrn)
# Needs hyperfine and GNU time (/usr/bin/time). Runs with HOME in a fresh
# temporary folder holding one profile, so the configuration is read as in
# real use.
set -eu
QRN=$(realpath "${1:-build/qrn}")
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
mkdir -p "$HOME/.qrn"
printf 'profiles:\n  default:\n    authentication-method: api_key\n    base-url: http://qdp.localhost:1\n    api-key: k\ndefault-profile: default\n' \
  >"$HOME/.qrn/config.yaml"

echo "## time (hyperfine, no shell, 20 warm-up runs; /bin/true shows what the machine costs any process)"
hyperfine -N --warmup 20 --min-runs 200 --style basic \
  /bin/true "$QRN version" "$QRN --help" "$QRN profiles" "$QRN __complete ''" 2>&1 |
  grep -E '^Benchmark|Time \(mean'

echo "## peak RSS (/usr/bin/time -v, KiB)"
for args in "version" "--help" "profiles" "__complete ''"; do
  # shellcheck disable=SC2086
  kib=$(eval /usr/bin/time -v "$QRN" $args 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "qrn $args: $kib"
done

echo "## shared libraries loaded at start (libcurl must not be among them)"
ldd "$QRN" | awk '{print $1}' | tr '\n' ' '
echo

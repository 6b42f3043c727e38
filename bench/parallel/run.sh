#!/usr/bin/env bash
# Runs of one password profile at once, and the cost of a refresh as the
# configuration file grows. Starts its own sandbox; needs curl.
#   bench/parallel/run.sh [BUILD_DIR]     (N=200 runs at once by default)
set -euo pipefail
build=${1:-build}
runs=${N:-200}
tmp=$(mktemp -d)
# Access tokens of 20 seconds are too short-lived for qrn to keep between runs, so every
# run refreshes, as this script means to measure.
"$build/qrn-sandbox" --access-token-lifetime 20 >"$tmp/url" 2>/dev/null &
sandbox=$!
trap 'kill "$sandbox" 2>/dev/null || true; rm -rf "$tmp"' EXIT
until [ -s "$tmp/url" ]; do sleep 0.05; done
url=$(head -1 "$tmp/url")
port=${url##*:}
until curl -sf "http://127.0.0.1:$port/_sandbox/health" >/dev/null; do sleep 0.05; done

# A config with one password profile and $1 API-key profiles beside it.
config() {
  local token
  token=$(curl -s "http://127.0.0.1:$port/auth/realms/qdp/protocol/openid-connect/token" \
    -d grant_type=password -d client_id=fkv-wcy-dhy -d username=demo -d password=demo |
    sed -n 's/.*"refresh_token": *"\([^"]*\)".*/\1/p')
  mkdir -p "$tmp/home/.qrn"
  {
    printf 'profiles:\n  default:\n    authentication-method: password\n    username: demo\n'
    printf '    base-url: %s\n    token: %s\n' "$url" "$token"
    for ((i = 0; i < $1; i++)); do
      printf '  p%d:\n    authentication-method: api_key\n    base-url: %s\n    api-key: key-%d-abcdefghijklmnopqrstuvwxyz\n' \
        "$i" "$url" "$i"
    done
    printf 'default-profile: default\n'
  } >"$tmp/home/.qrn/config.yaml"
  # One refresh rewrites the file in the store's own layout.
  HOME=$tmp/home "$build/qrn" auth token >/dev/null 2>&1
}

config 0
pids=()
start=$(date +%s%N)
for ((i = 0; i < runs; i++)); do
  HOME=$tmp/home "$build/qrn" dm admin roles get ADMIN >/dev/null 2>>"$tmp/err" &
  pids+=($!)
done
wait "${pids[@]}"
end=$(date +%s%N)
ok=$(grep -c "REST API call successful" "$tmp/err" || true)
echo "$runs runs of one profile at once: $(((end - start) / 1000000)) ms, $ok succeeded"

for profiles in 0 1000 20000; do
  config "$profiles"
  size=$(stat -c %s "$tmp/home/.qrn/config.yaml")
  start=$(date +%s%N)
  for ((i = 0; i < 10; i++)); do HOME=$tmp/home "$build/qrn" auth token >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo "auth token with $profiles other profiles ($size bytes): $(((end - start) / 10000000)) ms a run"
done

#!/usr/bin/env bash
# Runs of one password profile at once, and the cost of a refresh as the
# configuration file grows. Starts its own sandbox; needs curl.
#   bench/parallel/run.sh [BUILD_DIR]     (N=200 runs at once by default)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/../lib.sh"
runs=${N:-200}
# Access tokens of 20 seconds are too short-lived for qrn to keep between runs, so every
# run refreshes, as this script means to measure.
serve sandbox "$build/qrn-sandbox" --access-token-lifetime 20
port=${url##*:}
until curl -sf "http://127.0.0.1:$port/_sandbox/health" >/dev/null; do sleep 0.05; done

# A config with one password profile and $1 API-key profiles beside it.
config() {
  local token
  token=$(curl -s "http://127.0.0.1:$port/auth/realms/qdp/protocol/openid-connect/token" \
    -d grant_type=password -d client_id=fkv-wcy-dhy -d username=demo -d password=demo |
    sed -n 's/.*"refresh_token": *"\([^"]*\)".*/\1/p')
  mkdir -p "$work/home/.qrn"
  {
    printf 'profiles:\n  default:\n    authentication-method: password\n    username: demo\n'
    printf '    base-url: %s\n    token: %s\n' "$url" "$token"
    for ((i = 0; i < $1; i++)); do
      printf '  p%d:\n    authentication-method: api_key\n    base-url: %s\n    api-key: key-%d-abcdefghijklmnopqrstuvwxyz\n' \
        "$i" "$url" "$i"
    done
    printf 'default-profile: default\n'
  } >"$work/home/.qrn/config.yaml"
  # One refresh rewrites the file in the store's own layout.
  HOME=$work/home "$qrn" auth token >/dev/null 2>&1
}

config 0
runs_at_once=()
start=$(date +%s%N)
for ((i = 0; i < runs; i++)); do
  HOME=$work/home "$qrn" dm admin roles get ADMIN >/dev/null 2>>"$work/err" &
  runs_at_once+=($!)
done
wait "${runs_at_once[@]}"
end=$(date +%s%N)
ok=$(grep -c "REST API call successful" "$work/err" || true)
echo "$runs runs of one profile at once: $(((end - start) / 1000000)) ms, $ok succeeded"

for profiles in 0 1000 20000; do
  config "$profiles"
  size=$(stat -c %s "$work/home/.qrn/config.yaml")
  start=$(date +%s%N)
  for ((i = 0; i < 10; i++)); do HOME=$work/home "$qrn" auth token >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo "auth token with $profiles other profiles ($size bytes): $(((end - start) / 10000000)) ms a run"
done

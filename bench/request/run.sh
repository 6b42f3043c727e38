#!/usr/bin/env bash
# qrn's cost per request next to curl's, against the local sandbox, over HTTP and TLS:
#  - an API-key `qrn dm admin roles` next to one curl call of the same URL;
#  - a password-profile `qrn dm admin roles` (discovery, refresh, call) next to one curl
#    process making the same three requests with --next;
# and the number of connections (so TLS handshakes) each qrn run opens, per host.
# Usage: bench/request/run.sh [build-folder]   (needs hyperfine, curl, strace)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
qrn=$PWD/$build/qrn
runs=${RUNS:-100}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

start() {  # start <name> [sandbox options...]: prints the sandbox's URL
  local name=$1; shift
  "$build/qrn-sandbox" "$@" >"$work/$name.url" 2>/dev/null &
  pids+=($!)
  until [ -s "$work/$name.url" ]; do sleep 0.05; done
  head -n 1 "$work/$name.url"
}

bench() {  # bench <label> <scheme-url> [curl TLS options...]
  local label=$1 url=$2; shift 2
  local port=${url##*:}
  local ident="${url%%://*}://localhost:$port/auth/realms/qdp/protocol/openid-connect"
  local home="$work/home-$label"
  mkdir -p "$home/.qrn"
  printf 'profiles:\n    default:\n        authentication-method: api_key\n        base-url: %s\n        api-key: demo-api-key\ndefault-profile: default\n' "$url" >"$home/.qrn/config.yaml"
  local pw="$work/pw-$label"
  mkdir -p "$pw"
  HOME="$pw" QRN_USERNAME=demo QRN_PASSWORD=demo "$qrn" auth login "$url" >/dev/null
  local token
  token=$(sed -n 's/^ *token: //p' "$pw/.qrn/config.yaml")

  echo "== $label: API key, one request"
  HOME="$home" hyperfine -N -w 5 -r "$runs" \
    "$qrn -o /dev/null dm admin roles" \
    "curl -s $* -o /dev/null -H 'Api-Key: demo-api-key' -H 'Accept: application/json' $url/dm/api/rest/admin/roles"

  echo "== $label: password profile with no access token kept, discovery + refresh + request"
  # curl presents the same (soon revoked) refresh token every time: the server answers
  # just as fast either way, and the request count is what is compared. The token qrn
  # keeps between runs is removed before each (bench/token times the kept token).
  HOME="$pw" hyperfine -N -w 5 -r "$runs" --prepare "rm -f $pw/.qrn/token-cache.json" \
    "$qrn -o /dev/null dm admin roles" \
    "curl -s $* -o /dev/null ${url%%://*}://localhost:$port/auth/realms/qdp/.well-known/openid-configuration --next $* -o /dev/null -d grant_type=refresh_token -d client_id=fkv-wcy-dhy -d refresh_token=$token $ident/token --next $* -o /dev/null -H 'Api-Key: demo-api-key' $url/dm/api/rest/admin/roles"

  echo "== $label: connections opened by one password-profile run (one per host is the target)"
  rm -f "$pw/.qrn/token-cache.json"
  HOME="$pw" strace -f -e trace=connect "$qrn" -o /dev/null dm admin roles 2>&1 >/dev/null |
    grep -E 'connect\(.*(AF_INET|AF_INET6)' | grep -oE 'sin6?_port=htons\([0-9]+\)' | sort | uniq -c
}

http_url=$(start http)
bench http "$http_url"
tls_url=$(start tls --tls --cert-out "$work/ca.pem")
CURL_CA_BUNDLE="$work/ca.pem" bench tls "$tls_url" --cacert "$work/ca.pem"

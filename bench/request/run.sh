#!/usr/bin/env bash
# qrn's cost per request next to curl's, against the local sandbox, over HTTP and TLS:
#  - an API-key `qrn dm admin roles` next to one curl call of the same URL;
#  - a password-profile `qrn dm admin roles` (discovery, refresh, call) next to one curl
#    process making the same three requests with --next;
# and the number of connections (so TLS handshakes) each qrn run opens, per host.
# Usage: bench/request/run.sh [build-folder]   (needs hyperfine, curl, strace)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/../lib.sh"
runs=${RUNS:-100}

bench() {  # bench <label> <scheme-url> [curl TLS options...]
  local label=$1 url=$2; shift 2
  local port=${url##*:}
  local ident="${url%%://*}://localhost:$port/auth/realms/qdp/protocol/openid-connect"
  local home="$work/home-$label"
  api_key_home "$home" "$url"
  local pw="$work/pw-$label"
  password_home "$pw" "$url"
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

serve http "$build/qrn-sandbox"
bench http "$url"
serve tls "$build/qrn-sandbox" --tls --cert-out "$work/ca.pem"
CURL_CA_BUNDLE="$work/ca.pem" bench tls "$url" --cacert "$work/ca.pem"

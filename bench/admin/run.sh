#!/usr/bin/env bash
# The dm admin tree against its targets, with the machine's own cost beside each figure:
#  1. start-up with the whole command tree: `qrn version` and `qrn __complete dm admin ''`
#     next to /bin/true (target: at most 2 times);
#  2. name completion against the sandbox, `qrn __complete dm admin roles get ''`:
#     with an API-key profile next to one curl call of the same listing, and with a password
#     profile next to one curl process making discovery, refresh and listing with --next
#     (target: at most 1.2 times);
#  3. a 1 GiB export and a 1 GiB import against the sandbox next to curl moving the same
#     bytes, with their peak memory (targets: at most 32 MiB, at most 1.2 times curl's time).
# Usage: bench/admin/run.sh [build-folder] [section...]   sections: startup complete archives
# (default: all). Needs hyperfine, curl and GNU time (/usr/bin/time); RUNS sets the runs of
# the short cases (default 100), ARCHIVE_RUNS those of the archives (default 5).
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/../lib.sh"
shift || true
sections=${*:-startup complete archives}
runs=${RUNS:-100}
archive_runs=${ARCHIVE_RUNS:-5}

peak() {  # peak <command...>: the peak resident set in MiB, output thrown away
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p' |
    awk '{printf "%.1f MiB\n", $1 / 1024}'
}

if [[ " $sections " == *" startup "* ]]; then
  echo "## start-up with the whole tree (hyperfine, no shell; /bin/true is the cost of any process)"
  home=$work/startup
  mkdir -p "$home/.qrn"
  printf 'profiles:\n  default:\n    authentication-method: api_key\n    base-url: http://qdp.localhost:1\n    api-key: k\ndefault-profile: default\n' \
    >"$home/.qrn/config.yaml"
  HOME=$home hyperfine -N --warmup 20 --min-runs "$runs" --style basic \
    /bin/true "$qrn version" "$qrn __complete dm admin ''" "$qrn __complete dm admin execution-engine clusters queues ''" 2>&1 |
    grep -E '^Benchmark|Time \(mean|±|faster'
  for args in "version" "__complete dm admin ''"; do
    # shellcheck disable=SC2086
    echo "peak, qrn $args: $(eval HOME=$home peak "$qrn" $args)"
  done
fi

[[ " $sections " == *" complete "* || " $sections " == *" archives "* ]] || exit 0

serve sandbox "$build/qrn-sandbox"
port=${url##*:}
dm=$url/dm/api/rest
api=$work/api
api_key_home "$api" "$url"

if [[ " $sections " == *" complete "* ]]; then
  echo "## completion of role names: API key, one listing"
  HOME=$api hyperfine -N -w 5 -r "$runs" --style basic \
    "$qrn __complete dm admin roles get ''" \
    "curl -s -o /dev/null -H 'Api-Key: demo-api-key' $dm/admin/roles" 2>&1 | grep -E '^Benchmark|Time \(mean|±|faster'

  echo "## completion of role names: password profile with no access token kept, discovery + refresh grant + listing"
  pw=$work/pw
  password_home "$pw" "$url"
  token=$(sed -n 's/^ *token: //p' "$pw/.qrn/config.yaml")
  ident=http://localhost:$port/auth/realms/qdp
  # One curl process, as qrn is one process: it keeps its connections across --next. The
  # refresh token it presents is revoked after the first run; the identity server answers
  # as fast either way, and the requests are what is compared.
  HOME=$pw hyperfine -N -w 5 -r "$runs" --style basic --prepare "rm -f $pw/.qrn/token-cache.json" \
    "$qrn __complete dm admin roles get ''" \
    "curl -s -o /dev/null $ident/.well-known/openid-configuration --next -s -o /dev/null -d grant_type=refresh_token -d client_id=fkv-wcy-dhy -d refresh_token=$token $ident/protocol/openid-connect/token --next -s -o /dev/null -H 'Api-Key: demo-api-key' $dm/admin/roles" \
    2>&1 | grep -E '^Benchmark|Time \(mean|±|faster'
fi

if [[ " $sections " == *" archives "* ]]; then
  size=$((1 << 30))
  zip=$work/big.zip
  curl -s -o /dev/null -X POST -d "{\"path\":\"/dm/api/rest/admin/image-libraries/lib1\",\"size\":$size}" \
    "http://127.0.0.1:$port/_sandbox/archives"
  echo "## 1 GiB export (a ZIP archive the sandbox makes as it sends it)"
  HOME=$api hyperfine -N -w 1 -r "$archive_runs" --style basic \
    "$qrn dm admin image-libraries export lib1 -o $zip" \
    "curl -s -o $zip -H 'Api-Key: demo-api-key' -H 'Accept: application/octet-stream' -H 'Content-Type: application/json' $dm/admin/image-libraries/lib1" \
    2>&1 | grep -E '^Benchmark|Time \(mean|±|faster'
  echo "peak, qrn export: $(HOME=$api peak "$qrn" dm admin image-libraries export lib1 -o "$zip")"
  echo "peak, curl export: $(peak curl -s -o "$zip" -H 'Api-Key: demo-api-key' -H 'Accept: application/octet-stream' "$dm/admin/image-libraries/lib1")"

  echo "## 1 GiB import of that archive (the sandbox hashes it as it arrives)"
  # curl -T streams the file (--data-binary would read it whole into memory first).
  HOME=$api hyperfine -N -w 1 -r "$archive_runs" --style basic \
    "$qrn dm dashboards applications import app1 -i $zip -o /dev/null" \
    "curl -s -o /dev/null -X POST -T $zip -H 'Api-Key: demo-api-key' -H 'Content-Type: application/octet-stream' -H 'Accept: application/json' $dm/dashboards/applications/app1/content" \
    2>&1 | grep -E '^Benchmark|Time \(mean|±|faster'
  echo "peak, qrn import: $(HOME=$api peak "$qrn" dm dashboards applications import app1 -i "$zip")"
  echo "peak, curl import: $(peak curl -s -o /dev/null -X POST -T "$zip" -H 'Api-Key: demo-api-key' -H 'Content-Type: application/octet-stream' "$dm/dashboards/applications/app1/content")"
fi

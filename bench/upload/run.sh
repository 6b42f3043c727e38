#!/usr/bin/env bash
# A workflow start with a 1 GiB attachment against the local sandbox (HTTP):
#  - qrn's peak memory (/usr/bin/time -v), target at most 32 MiB whatever the file's size;
#  - its wall time next to curl -F sending the same form (same fields, same file name, the
#    same content type, no "Expect: 100-continue" pause), target at most 1.2 times curl.
# The sandbox parses the form as it arrives and digests each file (SHA-256), for both alike.
# Usage: bench/upload/run.sh [build-folder]   (needs hyperfine, curl; SIZE_MIB, RUNS to change)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/../lib.sh"
size=${SIZE_MIB:-1024}
runs=${RUNS:-5}

serve sandbox "$build/qrn-sandbox"
api_key_home "$work/home" "$url"
file="$work/attachment.bin"
head -c "${size}M" /dev/urandom >"$file"
small="$work/small.bin"
head -c 1024 /dev/urandom >"$small"

start="$url/dm/api/rest/workflows/DL1/workflow-definitions/WF/start"
qrn_start() { echo "$qrn -o /dev/null dm workflows workflow-definitions start WF --data-location-name DL1 --start-event-name Begin --attachment $1"; }
curl_start() { echo "curl -s -o /dev/null -H Api-Key:demo-api-key -H Accept:application/json -H Expect: -F startEventName=Begin -F attachments=@$1;type=application/octet-stream;filename=$1 $start"; }

echo "== peak memory (maximum resident set size)"
for f in "$small" "$file"; do
  HOME="$work/home" /usr/bin/time -f "qrn, $(stat -c %s "$f") bytes: %M KiB, %e s" $(qrn_start "$f")
  /usr/bin/time -f "curl -F, $(stat -c %s "$f") bytes: %M KiB, %e s" $(curl_start "$f")
done

echo "== wall time, ${size} MiB attachment"
HOME="$work/home" hyperfine -N -w 1 -r "$runs" "$(qrn_start "$file")" "$(curl_start "$file")"

# On a shared machine the speed drifts between hyperfine's two series: the ratio taken
# pair by pair (qrn, then curl, then qrn...) is the figure to quote.
echo "== wall time qrn / curl, ${runs} pairs"
ratios=()
for _ in $(seq "$runs"); do
  HOME="$work/home" /usr/bin/time -f %e -o "$work/a" $(qrn_start "$file") >/dev/null 2>&1
  /usr/bin/time -f %e -o "$work/b" $(curl_start "$file") >/dev/null 2>&1
  a=$(tail -n 1 "$work/a") b=$(tail -n 1 "$work/b")
  r=$(echo "scale=3; $a / $b" | bc)
  echo "qrn $a s, curl $b s, ratio $r"
  ratios+=("$r")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "median ratio %.2f (min %.2f, max %.2f)\n", m, v[1], v[NR]}'

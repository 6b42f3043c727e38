#!/usr/bin/env bash
# The log reader against the local sandbox:
#  1. reading PAGES (default 2000) full pages without --follow, the prompt answered through a
#     pipe (`yes ''`): entries per second and the connections opened, next to one curl process
#     fetching the same pages (same URLs, cursors included) over one connection;
#  2. follow mode while caught up, without a window option (so every poll is a newest-entry
#     request and a page request, each after its own discovery and token refresh): CPU time per
#     poll and per minute over FOLLOW_SECONDS (default 60), and what the process does while it
#     waits (system calls per poll, the time each wait takes).
# Usage: bench/logs/run.sh [build-folder]   (needs hyperfine, curl, python3, strace, /usr/bin/time)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/../lib.sh"
pages=${PAGES:-2000}
follow_seconds=${FOLLOW_SECONDS:-60}
runs=${RUNS:-3}

serve sandbox "${SANDBOX:-$build/qrn-sandbox}" --access-token-lifetime 86400
port=${url##*:}
support="http://127.0.0.1:$port/_sandbox"
until curl -sf "$support/health" >/dev/null; do sleep 0.05; done

# PAGES * 50 entries one second apart from 2019-01-01, far from the seeded ones.
python3 - "$pages" >"$work/entries.json" <<'PY'
import json, sys, datetime
start = datetime.datetime(2019, 1, 1, tzinfo=datetime.timezone.utc)
levels = ["INFO", "INFO", "WARN", "ERROR"]
modules = ["DM", "DG", "WORKFLOW", "INTEGRATION", "AUTH"]
json.dump([{"timestamp": (start + datetime.timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%S") + (".250Z" if i % 3 else "Z"),
            "level": levels[i % 4], "module": modules[i % 5],
            "message": f"bench entry {i}: integration batch committed after {i % 97} retries"}
           for i in range(int(sys.argv[1]) * 50)], sys.stdout)
PY
curl -sf -X POST -H 'Content-Type: application/json' --data-binary @"$work/entries.json" "$support/logs" >/dev/null
entries=$((pages * 50))

password_home "$work/home" "$url"
# A second home in memory (tmpfs): what the durable save of each rotated refresh token costs.
shm=$(mktemp -d /dev/shm/qrn-bench-logs-XXXXXX)
remove+=("$shm")
password_home "$shm" "$url"
after='2019-01-01 00:00:00'
before='2019-12-31 00:00:00'
window='end_time=2019-12-31T00%3A00%3A00Z&limit=50&sort=%2Btimestamp&start_time=2019-01-01T00%3A00%3A00Z'

# The same pages for curl: the cursors are only known from the answers, so walk them once.
token=$(curl -sf -X POST -d '{"username":"demo","lifetime":86400}' "$support/tokens" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
python3 - "$url/logs/search" "$window" "$token" "$port" >"$work/curl.cfg" <<'PY'
import json, sys, urllib.request, urllib.parse
base, window, token, port = sys.argv[1:]
print('header = "Authorization: Bearer %s"\nheader = "Accept: application/json"\nsilent' % token)
cursor = ""
while True:
    query = ("cursor=" + urllib.parse.quote(cursor, safe="") + "&" if cursor else "") + window
    print('url = "%s?%s"\noutput = "/dev/null"' % (base, query))
    req = urllib.request.Request("http://127.0.0.1:%s/logs/search?%s" % (port, query),
                                 headers={"Authorization": "Bearer " + token})
    page = json.load(urllib.request.urlopen(req))
    if len(page["results"]) < 50:
        break
    cursor = page["next_cursor"]
PY
requests=$(grep -c '^url' "$work/curl.cfg")
# The same pages, each after the two requests qrn sends before it (discovery and token refresh),
# one connection per host. curl presents one refresh token again and again: the server refuses it
# after the first time, as quickly as it would grant it.
refresh=$(sed -n 's/^ *token: //p' "$work/home/.qrn/config.yaml")
ident="http://localhost:$port/auth/realms/qdp"
awk -v ident="$ident" -v refresh="$refresh" -v token="$token" '
  /^url/ {
    if (n++) print "next"
    print "url = \"" ident "/.well-known/openid-configuration\"\noutput = \"/dev/null\"\nsilent\nnext"
    print "url = \"" ident "/protocol/openid-connect/token\"\ndata = \"grant_type=refresh_token&client_id=fkv-wcy-dhy&refresh_token=" refresh "\"\noutput = \"/dev/null\"\nsilent\nnext"
    print "header = \"Authorization: Bearer " token "\"\nheader = \"Accept: application/json\"\nsilent\n" $0 "\noutput = \"/dev/null\""
  }' "$work/curl.cfg" >"$work/curl3.cfg"

echo "== 1. $pages full pages ($entries entries, $requests page requests), prompt answered by a pipe"
check=$( (yes '' || true) | HOME="$work/home" "$qrn" logs --after "$after" --before "$before" 2>/dev/null | wc -l)
[ "$check" -eq "$entries" ] || { echo "qrn printed $check lines, not $entries" >&2; exit 1; }
HOME="$work/home" hyperfine -w 1 -r "$runs" --export-json "$work/pages.json" \
  "yes '' | $qrn logs --after '$after' --before '$before' >/dev/null 2>&1" \
  "yes '' | HOME=$shm $qrn logs --after '$after' --before '$before' >/dev/null 2>&1" \
  "curl -K $work/curl.cfg" \
  "curl -K $work/curl3.cfg"
python3 - "$work/pages.json" "$entries" <<'PY'
import json, sys
entries = int(sys.argv[2])
for r in json.load(open(sys.argv[1]))["results"]:
    c = r["command"]
    name = ("curl, 3 requests a page" if "curl3" in c else "curl, pages") if c.startswith("curl") \
        else "qrn, HOME on tmpfs" if "/dev/shm" in c else "qrn"
    print("%-24s mean %6.2f s: %6.0f entries/s (user %.2f s, system %.2f s)" %
          (name, r["mean"], entries / r["mean"], r["user"], r["system"]))
PY
echo "-- CPU and wall time of one qrn run"
(yes '' || true) | HOME="$work/home" /usr/bin/time -f '%e s wall, %U s user, %S s system, %M KiB peak' \
  "$qrn" logs --after "$after" --before "$before" 2>&1 >/dev/null | grep -v '^Press ENTER'
echo "-- connections opened (connect() calls per port: one to the platform host, one to the identity host)"
(yes '' || true) | HOME="$work/home" strace -f -e trace=connect "$qrn" logs --after "$after" --before "$before" 2>&1 >/dev/null |
  grep -E 'connect\(.*AF_INET' | grep -oE 'sin6?_port=htons\([0-9]+\)|sin6?_addr=[^,}]+' | paste - - | sort | uniq -c
echo "-- curl: connections over its $requests page transfers, then over the 3-requests variant"
for cfg in curl curl3; do
  curl -K "$work/$cfg.cfg" -v 2>&1 | grep -oE '^\* Connected to [^ ]+' | sort | uniq -c
done

echo "== 2. follow mode while caught up, ${follow_seconds} s, no window option"
curl -sf -X DELETE "$support/journal" >/dev/null
HOME="$work/home" /usr/bin/time -o "$work/follow.time" -f '%U %S %e' \
  timeout -s INT "$follow_seconds" "$qrn" logs --follow >/dev/null 2>&1 || true
curl -sf "$support/journal" >"$work/journal.json"
python3 - "$work/journal.json" "$work/follow.time" <<'PY'
import json, sys
journal = json.load(open(sys.argv[1]))
# the last line (time puts "Command exited with non-zero status ..." before it)
user, system, wall = map(float, open(sys.argv[2]).read().strip().split("\n")[-1].split())
pages = [e for e in journal if e["path"] == "/logs/search" and "sort=%2Btimestamp" in e["query"]]
newest = [e for e in journal if e["path"] == "/logs/search" and "sort=-timestamp" in e["query"]]
tokens = [e for e in journal if e["path"].endswith("/token")]
discovery = [e for e in journal if e["path"].endswith("openid-configuration")]
cpu = user + system
print("%.1f s: %d page requests (the first pages, then the polls), %d newest-entry requests, "
      "%d token refreshes, %d discovery requests" % (wall, len(pages), len(newest), len(tokens), len(discovery)))
print("CPU %.3f s (user %.3f, system %.3f): %.2f ms per poll, %.2f s per minute (%.2f %% of one core)" %
      (cpu, user, system, 1000 * cpu / len(pages), cpu * 60 / wall, 100 * cpu / wall))
PY
echo "-- what the process does between polls (strace over 10 s: a single 1 s sleep per poll)"
HOME="$work/home" timeout -s INT 10 strace -f -c -o "$work/strace.txt" "$qrn" logs --follow >/dev/null 2>&1 || true
sed -n '1,4p;/clock_nanosleep\|nanosleep\|poll\|total/p' "$work/strace.txt"
HOME="$work/home" timeout -s INT 5 strace -f -T -e trace=clock_nanosleep,nanosleep "$qrn" logs --follow 2>&1 >/dev/null |
  grep -E 'nanosleep' | head -4 || true

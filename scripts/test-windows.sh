#!/usr/bin/env bash
# Tests the Windows build under Wine: builds it (scripts/build-windows.sh) and
# the Linux build (scripts/build.sh: the sandbox and the end-to-end driver),
# runs the unit tests built for Windows under Wine, then the end-to-end suite
# against qrn.exe under Wine, with the sandbox on Linux as usual. Each
# end-to-end test keeps its own home folder: Wine sets USERPROFILE from its
# own prefix, so qrn.exe is started through a test-only launcher
# (tests/windows/launcher.cpp) that sets it from the test's HOME.
#
# Tests that cannot run under Wine are left out and counted, by reason:
#  - unit tests: whole files that fork, use pseudo-terminals, mmap guard pages,
#    POSIX shells or POSIX time zones are not built for Windows
#    (QRN_POSIX_ONLY_UNIT in CMakeLists.txt); single tests of POSIX file modes,
#    symbolic links, /proc or names Windows refuses are filtered out here;
#  - end-to-end tests labelled posix-only (cmake/windows_labels.cmake): they
#    need a Linux pseudo-terminal, POSIX signals, POSIX file modes or
#    symbolic links, or expect Linux's paths and error texts in a message;
#  - end-to-end tests labelled wine-limit: what Wine cannot show (no ALPN in
#    its Schannel, a lax chain check, standard input without file information);
#  - tests labelled windows-todo: behaviour still to be mended on Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/build-windows.sh
scripts/build.sh
echo "builds: $((SECONDS - start)) s"

export WINEDEBUG=-all
export WINEPREFIX=${QRN_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/qrn-windows/wineprefix}
mkdir -p "$WINEPREFIX"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# One wine server for every run (0.03-0.07 s a start instead of 0.5 s), ended
# at the end with what is left of this script's Windows processes.
"$wineserver" -p || true  # status 2: one runs already for this prefix, and serves
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" cmd.exe /c exit >/dev/null 2>&1 || true  # makes the prefix on a first run

# ---- unit tests ----------------------------------------------------------------
posix_unit=(
  "MultiPart.PipesAreReadToTheirEnd"                         # /proc/self/fd, /proc/self/status
  "MultiPart.BytesLengthAndRewind"                           # a file name with '"', which Windows refuses
  "ConfigStore.FirstSaveCreatesAPrivateFolderAndFile"        # POSIX modes 0700 and 0600
  "ConfigStore.SaveThroughALoopOfLinksFailsAndChangesNothing"  # POSIX symbolic links
  "ConfigStore.SaveThroughSymbolicLinksKeepsTheLinks"          # POSIX symbolic links
)
todo_unit=()  # unit tests still to be mended on Windows: none now
filter=$(IFS=:; echo "${posix_unit[*]}${todo_unit[*]:+:${todo_unit[*]}}")
t=$SECONDS
status=0
(cd build-windows && "$wine" unit_tests.exe --gtest_filter="-$filter" --gtest_brief=1) || status=$?
unit_time=$((SECONDS - t))
not_built=$(awk '/^set\(QRN_POSIX_ONLY_UNIT/,/\)/' CMakeLists.txt | grep -o '[a-z_]*_test' | tr '\n' ' ')
todo_list=${todo_unit[*]:+ (${todo_unit[*]})}
echo "unit tests under Wine: ${unit_time} s; left out: ${#posix_unit[@]} POSIX-only," \
  "${#todo_unit[@]} to do${todo_list}; not built for Windows: ${not_built}"
[ "$status" -eq 0 ] || { echo "unit tests under Wine failed" >&2; exit "$status"; }

# ---- end-to-end tests ------------------------------------------------------------
wrapper=$PWD/build-windows/qrn-wine
cat >"$wrapper" <<EOF
#!/bin/sh
# qrn.exe under Wine for the end-to-end suite (scripts/test-windows.sh).
export WINEDEBUG=-all WINEPREFIX='$WINEPREFIX'
QRN_TEST_USERPROFILE="Z:\$(printf %s "\$HOME" | tr / '\\\\')"
# Now and then (about one start in several thousand, with a busy wine server)
# Wine ends with status 1 before the launcher has run. The launcher creates
# this mark just before it starts qrn.exe: without it nothing ran and nothing
# was sent, so the command is tried again.
mark=\$(mktemp -u "\${TMPDIR:-/tmp}/qrn-wine-started-XXXXXXXX")
QRN_TEST_STARTED="Z:\$(printf %s "\$mark" | tr / '\\\\')"
export QRN_TEST_USERPROFILE QRN_TEST_STARTED
tries=1
while :; do
  $wine '$PWD/build-windows/qrn-test-launcher.exe' "\$@"
  status=\$?
  if [ -e "\$mark" ]; then rm -f "\$mark"; exit "\$status"; fi
  if [ "\$tries" -ge 5 ]; then
    echo "qrn-wine: Wine did not start the launcher in \$tries tries (status \$status)" >&2
    exit "\$status"
  fi
  echo "status \$status" >>'$PWD/build-windows/wine-retries.log'
  tries=\$((tries + 1))
  sleep 0.2
done
EOF
chmod +x "$wrapper"
: >build-windows/wine-retries.log
t=$SECONDS
posix_e2e=$(ctest --test-dir build -N -L e2e -L posix-only | sed -n 's/^Total Tests: //p')
limit_e2e=$(ctest --test-dir build -N -L e2e -L wine-limit | sed -n 's/^Total Tests: //p')
todo_e2e=$(ctest --test-dir build -N -L e2e -L windows-todo | sed -n 's/^Total Tests: //p')
QRN_E2E_QRN=$wrapper ctest --test-dir build -L e2e -LE 'posix-only|wine-limit|windows-todo' --output-on-failure \
  --no-tests=error -j"${QRN_WINDOWS_JOBS:-2}" || status=$?
echo "end-to-end tests against qrn.exe under Wine: $((SECONDS - t)) s; left out: ${posix_e2e} POSIX-only" \
  "(pseudo-terminals, POSIX signals and shells, file modes, symbolic links, Linux paths and error texts)," \
  "${limit_e2e} beyond Wine (label wine-limit), ${todo_e2e} to do (label windows-todo)"
echo "runs in which Wine never started the launcher, tried again:" \
  "$(wc -l <build-windows/wine-retries.log)"
echo "Windows tests: $((SECONDS - start)) s in all"
exit "$status"

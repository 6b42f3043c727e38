#!/usr/bin/env bash
# Makes the Debian package from the ordinary build (build/, left by
# scripts/test.sh; nothing is compiled again), installs it with apt-get as a
# user would, checks the installed program, manual pages and shell
# completion (the Installed tests of the end-to-end suite, run against /usr),
# after lintian has found no error and no warning in it,
# then removes the package and checks that nothing of it is left.
# Installs and removes the package "qrn" system-wide: as root, or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package-test: $*" >&2
  exit 1
}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "installs a package system-wide: run it as root or with sudo at hand"
  SUDO=sudo
fi
[ -x build/qrn ] && [ -x build/e2e_tests ] && [ -f build/CPackConfig.cmake ] ||
  fail "build/ is not built: run scripts/test.sh (or scripts/build.sh) first"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

# A package left by an interrupted run goes first; a qrn of another origin on
# the PATH would be found instead of the package's, so it stops the test.
if dpkg -s qrn >/dev/null 2>&1; then
  echo "package-test: removing the qrn package installed before" >&2
  apt_get purge -y -qq qrn >/dev/null
fi
if other=$(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin command -v qrn); then
  fail "$other is not from the package: remove it first"
fi

version=$(build/qrn version)
version=${version#Version: }
deb=build/qrn_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
(cd build && cpack -G DEB >/dev/null) || fail "cpack -G DEB failed"
[ -f "$deb" ] || fail "cpack made no $deb"

# Debian's own checks of a package (copyright, changelog, hardening, strip):
# no error and no warning.
command -v lintian >/dev/null || fail "lintian is missing: scripts/install-deps.sh test installs it"
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) || fail "lintian finds faults in $deb"

# The control fields: the program's version, a maintainer, libcurl (loaded
# at run time, so only declared) and the C library (found by dpkg-shlibdeps).
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qrn ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the program says $version"
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[[ "$(field Depends)" =~ (^|, )libcurl4\ \(\>=\ [0-9.]+\)(,|$) ]] || fail "Depends lacks libcurl4: $(field Depends)"
[[ "$(field Depends)" =~ (^|, )libc6\ \( ]] || fail "Depends lacks libc6: $(field Depends)"
[ -n "$(field Description)" ] || fail "no Description"
# The listing is read whole: `grep -q` would leave at the first match, and
# dpkg-deb, ended by SIGPIPE, would make the pipeline fail under pipefail,
# the very case the check is for.
if dpkg-deb -c "$deb" | grep 'qrn-sandbox' >/dev/null; then fail "the package holds the development sandbox"; fi

# The lists, for dependencies the machine lacks; an update that fails leaves
# the lists at hand, which do for what is installed already.
apt_get update -qq || echo "package-test: apt-get update failed; going on with the lists at hand" >&2
trap 'apt_get purge -y -qq qrn >/dev/null 2>&1 || true' EXIT
apt_get install -y -qq "./$deb" >/dev/null
files=$(dpkg -L qrn)

QRN_INSTALLED_PREFIX=/usr build/e2e_tests --gtest_filter='Installed.*' --gtest_brief=1

apt_get purge -y -qq qrn >/dev/null
trap - EXIT
# Nothing left: no file, and no folder of ours alone.
! dpkg -s qrn >/dev/null 2>&1 || fail "the package is still installed"
left=()
while IFS= read -r path; do
  [ -n "$path" ] && [ "$path" != /. ] || continue
  if [ -d "$path" ]; then
    if [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then left+=("$path"); fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
if man -w qrn >/dev/null 2>&1; then fail "man still finds qrn(1)"; fi
echo "package-test: $deb installs, works, and leaves nothing behind"

#!/usr/bin/env bash
# Cross-builds qrn for Windows (x86-64) with MinGW-w64 into build-windows/:
# qrn.exe (one static executable), the unit tests (unit_tests.exe, run under
# Wine by scripts/test-windows.sh) and the zip qrn_<version>_windows_amd64.zip.
#
#  1. installs what it needs: the MinGW-w64 compiler (the posix variant: the
#     win32 one lacks std::thread and std::mutex), Wine, and deb-src lines for
#     Debian 12 so that apt-get source reaches the libraries' sources;
#  2. builds nghttp2, libcurl (Schannel, the Windows certificate store; static),
#     yaml-cpp and GoogleTest for Windows from their Debian source packages, the
#     versions the Linux build uses, into a cache keyed by their versions and
#     the compiler's (QRN_WINDOWS_CACHE, by default ~/.cache/qrn-windows): a
#     second run, or a fresh clone on the same machine, reuses it;
#  3. builds the build-time tools (the catalog generator) for this machine in
#     build-windows/host, never under Wine, and cross-builds qrn with
#     cmake/mingw-w64.cmake;
#  4. makes the zip with qrn.exe, README-windows.txt and the licence texts of
#     what is linked in.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
start=$SECONDS

# ---- 1. what is needed -------------------------------------------------------
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
command -v zip >/dev/null || need+=(zip)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v make >/dev/null || need+=(make)
src_list=/etc/apt/sources.list.d/qrn-windows-src.sources
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ! -f "$src_list" ]; then
  "${sudo[@]}" tee "$src_list" >/dev/null <<'EOF'
# Source packages for scripts/build-windows.sh (qrn): the Windows build compiles
# libcurl, nghttp2, yaml-cpp and GoogleTest from Debian's sources.
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi
if [ ${#need[@]} -gt 0 ] || [ -z "$(apt-cache showsrc curl 2>/dev/null)" ]; then
  "${sudo[@]}" apt-get update
fi
if [ ${#need[@]} -gt 0 ]; then
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

# ---- 2. the libraries, cached ------------------------------------------------
# The source versions: those of the Linux build's packages where a source
# package of that version is still offered, else the newest of the same
# upstream version.
srcver() {  # package -> version of its source package that apt-get source fetches
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}
curl_v=$(srcver curl)
nghttp2_v=$(srcver nghttp2)
yaml_v=$(srcver yaml-cpp)
gtest_v=$(srcver googletest)
cc_v=$(x86_64-w64-mingw32-g++-posix -dumpversion)
# The recipe's own revision last: a change below makes a new cache.
key="curl-${curl_v}_nghttp2-${nghttp2_v}_yaml-cpp-${yaml_v}_googletest-${gtest_v}_mingw-${cc_v}_r2"
cache_root=${QRN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrn-windows}
prefix=$cache_root/$key
export CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix
toolchain=$root/cmake/mingw-w64.cmake

if [ ! -f "$prefix/.complete" ]; then
  echo "building the Windows libraries into $prefix"
  rm -rf "$prefix" "$prefix.work"
  mkdir -p "$prefix.work" "$prefix"
  work=$prefix.work
  (cd "$work" && apt-get source -q "curl=$curl_v" "nghttp2=$nghttp2_v" "yaml-cpp=$yaml_v" \
                                   "googletest=$gtest_v" >/dev/null 2>&1) ||
    (cd "$work" && apt-get source -q "curl=$curl_v" "nghttp2=$nghttp2_v" "yaml-cpp=$yaml_v" "googletest=$gtest_v")
  dir_of() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" -print -quit; }
  lib_cmake=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

  t=$SECONDS
  # GetTickCount64 for its clock: with MinGW's clock_gettime found as well,
  # nghttp2 1.52 leaves its fallback clock undefined.
  cmake -S "$(dir_of nghttp2)" -B "$work/b-nghttp2" "${lib_cmake[@]}" -DENABLE_LIB_ONLY=ON \
        -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=OFF >/dev/null
  cmake --build "$work/b-nghttp2" -j"$jobs" >/dev/null
  cmake --install "$work/b-nghttp2" >/dev/null
  echo "  nghttp2 $nghttp2_v: $((SECONDS - t)) s"

  t=$SECONDS
  curl_src=$(dir_of curl)
  (cd "$curl_src" && [ -x configure ] || autoreconf -fi >/dev/null)
  mkdir -p "$work/b-curl"
  (cd "$work/b-curl" &&
     CPPFLAGS="-DNGHTTP2_STATICLIB" LDFLAGS="-L$prefix/lib" \
     "$curl_src/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
       --disable-shared --enable-static --with-schannel --with-nghttp2="$prefix" \
       --without-zlib --without-brotli --without-zstd --without-libidn2 --without-libpsl \
       --without-librtmp --without-libssh2 --disable-ldap --disable-ldaps --disable-rtsp \
       --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
       --disable-smtp --disable-gopher --disable-mqtt --disable-smb --disable-manual \
       --without-ca-bundle --without-ca-path >/dev/null &&
     grep -q '^#define USE_NGHTTP2 1' lib/curl_config.h &&
     grep -q '^#define USE_SCHANNEL 1' lib/curl_config.h &&
     make -j"$jobs" -C lib >/dev/null && make -C lib install >/dev/null && make -C include install >/dev/null)
  echo "  curl $curl_v: $((SECONDS - t)) s"

  t=$SECONDS
  cmake -S "$(dir_of yaml-cpp)" -B "$work/b-yaml" "${lib_cmake[@]}" -DYAML_CPP_BUILD_TESTS=OFF \
        -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF >/dev/null
  cmake --build "$work/b-yaml" -j"$jobs" >/dev/null
  cmake --install "$work/b-yaml" >/dev/null
  echo "  yaml-cpp $yaml_v: $((SECONDS - t)) s"

  t=$SECONDS
  cmake -S "$(dir_of googletest)" -B "$work/b-gtest" "${lib_cmake[@]}" -DBUILD_GMOCK=ON \
        -Dgtest_force_shared_crt=OFF >/dev/null
  cmake --build "$work/b-gtest" -j"$jobs" >/dev/null
  cmake --install "$work/b-gtest" >/dev/null
  echo "  googletest $gtest_v: $((SECONDS - t)) s"

  # nlohmann-json, header-only, for a unit test: the Linux build's own copy.
  cp -r /usr/include/nlohmann "$prefix/include/"

  # The licence texts of what qrn.exe links in, for the zip.
  mkdir -p "$prefix/licenses"
  cp "$curl_src/COPYING" "$prefix/licenses/curl.txt"
  cp "$(dir_of nghttp2)/COPYING" "$prefix/licenses/nghttp2.txt"
  cp "$(dir_of yaml-cpp)/LICENSE" "$prefix/licenses/yaml-cpp.txt"
  rm -rf "$work"
  touch "$prefix/.complete"
  echo "Windows libraries: $((SECONDS - start)) s"
fi
[ "${1:-}" = --libraries-only ] && exit 0

# ---- 3. the build-time tools for this machine, then qrn for Windows ----------
t=$SECONDS
host=build-windows/host
if [ ! -f $host/build.ninja ]; then
  env -u CC -u CXX cmake -S . -B $host -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRN_TESTS=OFF -DQRN_SANDBOX=OFF >/dev/null
fi
cmake --build $host --target catalog_gen
# A folder configured with other libraries (another cache) starts afresh.
if [ -f build-windows/CMakeCache.txt ] && ! grep -qxF "QRN_WINDOWS_PREFIX:PATH=$prefix" build-windows/CMakeCache.txt; then
  rm -rf build-windows/CMakeCache.txt build-windows/CMakeFiles build-windows/build.ninja
fi
if [ ! -f build-windows/build.ninja ]; then
  QRN_WINDOWS_PREFIX=$prefix cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQRN_WINDOWS_PREFIX="$prefix" -DQRN_HOST_TOOLS="$root/$host" >/dev/null
fi
cmake --build build-windows
echo "qrn.exe: $((SECONDS - t)) s"

# One executable: it needs no DLL beyond those Windows ships.
dlls=$(x86_64-w64-mingw32-objdump -p build-windows/qrn.exe | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
for dll in $dlls; do
  case $dll in
    kernel32.dll | advapi32.dll | bcrypt.dll | crypt32.dll | msvcrt.dll | secur32.dll | shell32.dll | \
      user32.dll | ws2_32.dll | iphlpapi.dll | ntdll.dll) ;;
    *) echo "qrn.exe needs $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done

# ---- 4. the zip ----------------------------------------------------------------------
version=$(sed -n 's/^project(qrn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zipdir=build-windows/zip
rm -rf "$zipdir" && mkdir -p "$zipdir/licenses"
x86_64-w64-mingw32-strip -o "$zipdir/qrn.exe" build-windows/qrn.exe
sed "s/@VERSION@/$version/" packaging/windows/README.txt | sed 's/$/\r/' >"$zipdir/README.txt"
cp "$prefix"/licenses/*.txt "$zipdir/licenses/"
mingw_doc=/usr/share/doc/mingw-w64-x86-64-dev/copyright
[ -f "$mingw_doc" ] && cp "$mingw_doc" "$zipdir/licenses/mingw-w64.txt"
gcc_doc=/usr/share/doc/gcc-mingw-w64-base/copyright
[ -f "$gcc_doc" ] && cp "$gcc_doc" "$zipdir/licenses/gcc-runtime.txt"
zipfile=build-windows/qrn_${version}_windows_amd64.zip
rm -f "$zipfile"
(cd "$zipdir" && zip -qr -X "../$(basename "$zipfile")" .)
echo "$zipfile: $((SECONDS - start)) s in all"

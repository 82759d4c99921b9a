#!/usr/bin/env bash
# Sets up what the `windows` preset needs: the MinGW-w64 toolchain and Wine from Debian, and a prefix of static
# i686 libraries built from Debian's own sources. The prefix lives in the user's cache, keyed by this script, so
# a second run only checks and returns; `~/.cache/tessalune/windows-sdk` always links to the current one (the
# toolchain file looks there, or at $TESSALUNE_WINDOWS_SDK). Safe to run again, and from several shells at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
triple=i686-w64-mingw32
jobs=${TESSALUNE_SDK_JOBS:-2}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# --- Debian packages -------------------------------------------------------------------------------------------
packages=(
  g++-mingw-w64-i686 mingw-w64-tools libz-mingw-w64-dev binutils-mingw-w64-i686
  wine wine32:i386 wine64
  cmake ninja-build make pkg-config dpkg-dev perl
  googletest nlohmann-json3-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- The cached prefix -----------------------------------------------------------------------------------------
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tessalune
key=$(sha256sum "$0" | cut -c1-16)
sdk=$cache/windows-sdk-$key
link=$cache/windows-sdk
mkdir -p "$cache"

point_link() {
  ln -sfn "$(basename "$sdk")" "$link.new.$$" && mv -Tf "$link.new.$$" "$link"
}

if [ -f "$sdk/sdk-ready" ]; then
  point_link
  echo "Windows SDK: $link -> $sdk (cached)"
  exit 0
fi

exec 8>"$cache/windows-sdk.lock"
flock 8
if [ -f "$sdk/sdk-ready" ]; then
  point_link
  echo "Windows SDK: $link -> $sdk (built by another run)"
  exit 0
fi

start=$(date +%s)
work=$(mktemp -d "$cache/windows-sdk-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib/pkgconfig"
sources=$cache/windows-sdk-sources
mkdir -p "$sources"

# Source packages come from the mirror the machine already uses, as deb-src.
ensure_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then return; fi
  local list=/etc/apt/sources.list.d/debian.sources
  if [ -f "$list" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$list" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/tessalune-deb-src.sources >/dev/null
  else
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/tessalune-deb-src.list >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update >&2
}

# source_dir PACKAGE: the unpacked, patched source of bookworm's PACKAGE, fetched once (one package per call,
# since one missing file aborts a whole batch).
source_dir() {
  local pkg=$1 dir
  dir=$(find "$sources" -maxdepth 1 -mindepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -1)
  if [ -z "$dir" ]; then
    ensure_deb_src
    (cd "$sources" && apt-get source --only-source "$pkg/bookworm" >"$sources/$pkg.log" 2>&1) ||
      { cat "$sources/$pkg.log" >&2; exit 1; }
    dir=$(find "$sources" -maxdepth 1 -mindepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -1)
  fi
  echo "$dir"
}

# A private copy to build in, so the fetched source stays pristine for the next run.
build_copy() {
  rm -rf "$work/$2"
  cp -a "$1" "$work/$2"
  echo "$work/$2"
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86 \
    -DCMAKE_C_COMPILER=$triple-gcc-posix -DCMAKE_CXX_COMPILER=$triple-g++-posix -DCMAKE_RC_COMPILER=$triple-windres \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" "$@"
}

build_googletest() {
  cross_cmake -S /usr/src/googletest -B "$work/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$work/googletest" -j"$jobs" >/dev/null
  cmake --install "$work/googletest" >/dev/null
}

build_nlohmann_json() {
  cp -a /usr/include/nlohmann "$stage/include/"
  mkdir -p "$stage/share/cmake"
  cp -a /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
}

# Debian's binary package splits the header into a compiled part; the source package's single header is what
# compiles under MinGW.
build_cpp_httplib() {
  local src
  src=$(source_dir cpp-httplib)
  cp "$src/httplib.h" "$stage/include/httplib.h"
  local version
  version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")
  cat >"$stage/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$stage
includedir=\${prefix}/include
Name: cpp-httplib
Description: single-header HTTP server and client
Version: $version
Libs: -lws2_32
Cflags: -I\${includedir}
PC
}

step() {
  local t0=$SECONDS
  echo "== $1"
  "build_$1"
  echo "   $1: $((SECONDS - t0)) s"
}

step googletest
step nlohmann_json
step cpp_httplib

# The .pc files and CMake configs carry the staging path; they must name the final place.
grep -rlF "$stage" "$stage" | while read -r f; do sed -i "s|$stage|$sdk|g" "$f"; done
echo "$key" >"$stage/sdk-ready"
rm -rf "$sdk"
mv "$stage" "$sdk"
point_link
echo "Windows SDK: $link -> $sdk (built in $(($(date +%s) - start)) s)"

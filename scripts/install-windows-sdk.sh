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
Requires: openssl zlib
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
PC
}

# Debian's patches touch configure.ac and Makefile.am; the shipped configure and Makefile.in already suit the
# build, so make must not try to run the autotools (which are not needed here).
settle_autotools() {
  find "$1" \( -name configure.ac -o -name configure.in -o -name Makefile.am -o -name '*.m4' \) \
    -exec touch -d '2000-01-01 00:00:00' {} +
}

autotools_build() {
  local dir=$1
  shift
  settle_autotools "$dir"
  (cd "$dir" && ./configure --host=$triple --prefix="$stage" --disable-shared --enable-static "$@" >configure.out 2>&1) ||
    { tail -40 "$dir/config.log" >&2; exit 1; }
  make -C "$dir" -j"$jobs" >"$dir/make.out" 2>&1 || { tail -40 "$dir/make.out" >&2; exit 1; }
  make -C "$dir" install >/dev/null 2>&1 || { make -C "$dir" install >&2; exit 1; }
}

# OpenSSL for curl's TLS, the MD5 digest and the test servers. Debian's pic.patch breaks the 32-bit x86
# assembler, so it is taken back out. OpenSSL reads its configuration (which may load code) from folders fixed at
# build time; they are placed under the system's Windows folder, which ordinary users cannot write. Configure
# would take a drive path as relative to the prefix, so make is given them directly.
ssl_dirs=(OPENSSLDIR='C:/Windows/System32/tessalune-ssl' ENGINESDIR='C:/Windows/System32/tessalune-ssl/engines'
  MODULESDIR='C:/Windows/System32/tessalune-ssl/modules')
build_openssl() {
  local src dir
  src=$(source_dir openssl)
  dir=$(build_copy "$src" openssl)
  if [ -f "$dir/debian/patches/pic.patch" ]; then
    (cd "$dir" && patch -R -p1 --quiet <debian/patches/pic.patch)
  fi
  (cd "$dir" && ./Configure mingw no-shared no-tests no-module --cross-compile-prefix=$triple- \
    --prefix="$stage" --libdir=lib >configure.out 2>&1) || { cat "$dir/configure.out" >&2; exit 1; }
  make -C "$dir" -j"$jobs" "${ssl_dirs[@]}" build_libs >"$dir/make.out" 2>&1 ||
    { tail -40 "$dir/make.out" >&2; exit 1; }
  make -C "$dir" "${ssl_dirs[@]}" install_dev >/dev/null 2>&1 || { make -C "$dir" install_dev >&2; exit 1; }
}

build_libpng() {
  local dir
  dir=$(build_copy "$(source_dir libpng1.6)" libpng)
  autotools_build "$dir" --enable-hardware-optimizations=no
}

# http and https only; no CA bundle or path is built in, the installer names what it trusts.
build_curl() {
  local dir
  dir=$(build_copy "$(source_dir curl)" curl)
  autotools_build "$dir" --with-openssl="$stage" --with-zlib --without-ca-bundle --without-ca-path \
    --without-ca-fallback --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smtp --disable-gopher \
    --disable-mqtt --disable-smb --disable-manual --disable-docs --without-libpsl --without-brotli \
    --without-zstd --without-nghttp2 --without-libidn2 --without-librtmp --without-libssh2 --without-libgsasl \
    LIBS="-lcrypt32 -lgdi32 -lws2_32 -lbcrypt -ladvapi32"
}

# zip reading with zlib only; Windows' own CNG does the few digests libarchive wants.
build_libarchive() {
  local dir
  dir=$(build_copy "$(source_dir libarchive)" libarchive)
  autotools_build "$dir" --disable-bsdtar --disable-bsdcpio --disable-bsdcat --disable-acl --disable-xattr \
    --without-bz2lib --without-lzma --without-zstd --without-lz4 --without-libb2 --without-openssl \
    --without-nettle --without-xml2 --without-expat --without-iconv --without-mbedtls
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
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig:/usr/$triple/lib/pkgconfig PKG_CONFIG_PATH=
step openssl
step libpng
step curl
step libarchive

# The .pc files and CMake configs carry the staging path; they must name the final place.
grep -rlF "$stage" "$stage" | while read -r f; do sed -i "s|$stage|$sdk|g" "$f"; done
echo "$key" >"$stage/sdk-ready"
rm -rf "$sdk"
mv "$stage" "$sdk"
point_link
echo "Windows SDK: $link -> $sdk (built in $(($(date +%s) - start)) s)"

#!/usr/bin/env bash
# Installs every Debian package and npm module the project needs. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libarchive-dev libpng-dev zlib1g-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev hyperfine
  aria2 nginx curl axel wget2 liblnk-utils icoutils libarchive-tools unzip zip
  chromium fonts-wqy-microhei procps psmisc time bc
  xvfb xdotool x11-utils x11-apps netpbm
  clang libclang-rt-14-dev locales
)
# The machine may carry its own Node.js; only a machine without npm takes Debian's.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# One query for all: asking dpkg once per package costs seconds on every run.
declare -A state=()
while read -r name status; do
  state[${name%%:*}]=$status
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ "${state[$p]:-}" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The Windows build's end-to-end test runs Wine in a Simplified Chinese locale (ANSI code page 936, as the
# product's users have it); Wine maps file names through the Linux locale, which must therefore exist.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
  "${sudo_cmd[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# Browser tests drive Debian's chromium through playwright-core (never a downloaded browser).
# A tree installed from the same lock file is left as it is (npm ci would fetch and unpack it all again).
if [ -f "$here/tests/browser/package.json" ]; then
  (
    cd "$here/tests/browser"
    stamp=node_modules/.installed-from-lock
    if [ -f package-lock.json ]; then
      if ! cmp -s package-lock.json "$stamp"; then
        npm ci --no-audit --no-fund
        cp package-lock.json "$stamp"
      fi
    else
      npm install --no-audit --no-fund
    fi
  )
fi

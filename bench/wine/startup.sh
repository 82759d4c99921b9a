#!/usr/bin/env bash
# Size of tessalune-installer.exe (as built and stripped) and its start-up time under Wine: from the start of
# the process to the window's address on its output (headless UI), in a warm 32-bit prefix.
#   bench/wine/startup.sh [EXE] [RUNS]
# EXE defaults to build/windows/app/tessalune-installer.exe; RUNS to 10. The prefix is build/windows/wineprefix
# unless $WINEPREFIX names one. A persistent wineserver is started for the runs and ended afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
exe=${1:-$here/build/windows/app/tessalune-installer.exe}
runs=${2:-10}
export WINEPREFIX=${WINEPREFIX:-$here/build/windows/wineprefix} WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export TESSALUNE_UI_HEADLESS=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$exe" "$work/tessalune-installer.exe"
i686-w64-mingw32-strip -o "$work/stripped.exe" "$exe"
printf 'size: %s bytes as built, %s bytes stripped\n' "$(stat -c %s "$exe")" "$(stat -c %s "$work/stripped.exe")"

"$here/scripts/wine-run.sh" "$WINEPREFIX" cmd /c exit 0 >/dev/null 2>&1 || true
# In the foreground (-f) so that it is ours to end by its id; when one runs already for the prefix it just exits.
wineserver -f -p &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

# One start: milliseconds until the address line appears; the installer is ended then.
start_once() {
  local begin end line pid
  begin=$(date +%s%N)
  coproc INSTALLER { exec wine "$work/tessalune-installer.exe" 2>/dev/null; }
  pid=$INSTALLER_PID
  while IFS= read -r line <&"${INSTALLER[0]}"; do
    if [[ $line == tessalune-ui:* ]]; then
      end=$(date +%s%N)
      break
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "${end:-}" ] || { echo "no address printed" >&2; return 1; }
  echo $(((end - begin) / 1000000))
}

start_once >/dev/null  # warms the prefix and the page cache
times=()
for _ in $(seq "$runs"); do times+=("$(start_once)"); done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
printf 'start-up to the printed address, %s runs (ms): median %s, min %s, max %s\n' "$runs" \
  "$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")" "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")"

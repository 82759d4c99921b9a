#!/usr/bin/env bash
# wine-run.sh PREFIX [PROGRAM [ARGS...]]: runs a Windows program under Wine in the 32-bit prefix PREFIX (created on
# first use; $WINEPREFIX wins when set), with Wine's own diagnostics off. The exit code is the program's.
# Without a program it only makes sure the prefix exists.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=${WINEPREFIX:-$prefix} WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
# The product's users run Simplified Chinese Windows (ANSI code page 936, the emulated machine's default too);
# Wine takes the code page from the locale, which scripts/install-deps.sh generates.
export LC_ALL=zh_CN.UTF-8
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
ready=$WINEPREFIX/.tessalune-ready
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Tests start in parallel; only one of them creates the prefix.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    wineboot -i >/dev/null 2>&1
    touch "$ready"
  fi
  exec 9>&-
fi
[ $# -gt 0 ] || exit 0
exec wine "$@"

#!/usr/bin/env bash
# shell_link_lnkinfo_test.sh [RUNNER...] PROGRAM: a shell link saved through the platform layer (by the emulated
# machine, or under Wine by Windows' shell) is read by lnkinfo, an independent reader of the format, on Linux.
# RUNNER is how PROGRAM is run (the Wine runner for Windows programs, nothing for Linux ones).
set -euo pipefail
program=${*: -1}
runner=("${@:1:$#-1}")
if ! command -v lnkinfo >/dev/null; then
  echo "lnkinfo (liblnk-utils) is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TESSALUNE_PREFIX=$work/prefix
# Z: is the Linux root both on the emulated machine and under Wine.
windows_folder="Z:${work//\//\\}"

check() {  # name target arguments icon
  local link="$windows_folder\\$1.lnk"
  "${runner[@]}" "$program" save-link "$link" "$2" "$3" "$4" </dev/null
  local info
  info=$(lnkinfo "$work/$1.lnk")
  for expected in "$2" "$3" "$4"; do
    if [ -n "$expected" ] && ! grep -qF -- "$expected" <<<"$info"; then
      printf 'lnkinfo does not show "%s" for %s:\n%s\n' "$expected" "$1" "$info" >&2
      exit 1
    fi
  done
  echo "$1.lnk: read by lnkinfo"
}

check Tessalune 'C:\Games\Tessalune\Launcher.exe' '' ''
check 'Custom game' 'D:\Games 2\Launcher.exe' '--customgame=42' 'D:\Games 2\game.ico'

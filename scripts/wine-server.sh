#!/usr/bin/env bash
# wine-server.sh start|stop PREFIX: keeps one Wine server alive for a whole test run in the 32-bit prefix PREFIX
# (without it every program start waits for a fresh server), and ends it afterwards. Only the server of PREFIX
# and Wine's own services in it are ended; nothing else on the machine is touched.
set -euo pipefail
action=$1
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
case $action in
  start)
    mkdir -p "$prefix"
    # The server and the services outlive this script: none may hold CTest's output pipe. The first program of
    # a fresh server starts Wine's services, so one runs here rather than in a test.
    wineserver -p </dev/null >/dev/null 2>&1
    "$here/wine-run.sh" "$prefix" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    echo "Wine server running for $prefix"
    ;;
  stop)
    if [ -d "$prefix" ]; then
      wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    echo "Wine server ended for $prefix"
    ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# The installer as a user meets it, on a release served from this machine: builds the installer, makes a
# demo release (a platform setup program of 8 MiB and a game archive of about 40 MiB in a few thousand files),
# serves it over HTTPS on 127.0.0.1 and runs the installer against it with its window in the browser. Without a
# display it prints the address to open in a browser on this machine. Closing the window ends the demo.
#
# Settings (environment): DEMO_GAME_MIB (game size, default 40), DEMO_SETUP_MIB (default 8),
# DEMO_DIR (work folder, default a fresh temporary one, removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only what the demo runs (the helper program comes with the installer): the tests would double a first build.
cmake --preset dev >/dev/null
cmake --build --preset dev -j "${JOBS:-2}" --target tessalune-installer tessalune-publish tessalune-release-server
bin=build/dev

work=${DEMO_DIR:-$(mktemp -d -t tessalune-demo-XXXXXX)}
mkdir -p "$work/site"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  [ -z "${DEMO_DIR:-}" ] && rm -rf "$work"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== making the demo release in $work"
"$bin"/tools/release/tessalune-publish --make-samples "$work/samples" >/dev/null
node bench/install/make-release-files.mjs "$work/release" "${DEMO_GAME_MIB:-40}" "${DEMO_SETUP_MIB:-8}" "$work/samples"
"$bin"/tools/release/tessalune-release-server --root "$work/site" --ca-dir "$work/ca" --port-file "$work/port" \
  --log "$work/requests.log" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the release server did not start" >&2; exit 1; }
origin="https://127.0.0.1:$(cat "$work/port")"
"$bin"/tools/release/tessalune-publish --env prod --base-url "$origin/packages" --out "$work/site" \
  --setup "$work/release/TessaluneSetup.exe" --game "$work/release/tessalune_game.zip" >/dev/null
echo "   served at $origin: $(du -m "$work/release/TessaluneSetup.exe" | cut -f1) MiB setup program," \
  "$(du -m "$work/release/tessalune_game.zip" | cut -f1) MiB game archive of" \
  "$(bsdtar -tf "$work/release/tessalune_game.zip" | grep -vc '/$') files"

export TESSALUNE_EXTRA_CA="$work/ca/ca.pem" TESSALUNE_ORIGIN_OVERRIDE="$origin" TESSALUNE_PREFIX="$work/prefix"
# The sample setup program pauses between its progress steps like a real one; a short pause keeps the demo brisk.
export TESSALUNE_SETUP_STEP=${TESSALUNE_SETUP_STEP:-0.2}
# No display: the installer prints its window's address instead of opening a browser.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${TESSALUNE_UI_BROWSER:-}" ]; then
  export TESSALUNE_UI_HEADLESS=1
  # Nobody may be there to open it quickly.
  export TESSALUNE_UI_CONNECT_LIMIT_MS=${TESSALUNE_UI_CONNECT_LIMIT_MS:-1800000}
  echo "== no display: open the address below (tessalune-ui: ...) in a browser on this machine"
else
  echo "== opening the installer window"
fi
echo "   the emulated machine is $TESSALUNE_PREFIX (C: is its drive_c); close the window to end the demo"
status=0
"$bin"/app/tessalune-installer || status=$?
echo "== the installer ended with $status"
if [ -d "$TESSALUNE_PREFIX/drive_c/Program Files/Tessalune" ]; then
  echo "   installed: $(find "$TESSALUNE_PREFIX/drive_c/Program Files/Tessalune" -type f | wc -l) files in C:\\Program Files\\Tessalune"
fi

#!/usr/bin/env bash
# Publishes a release of sample packages, serves it from the loopback HTTPS release server and runs the installer
# against it: the configuration step's documents, the download engine, the whole installation without the window
# (tessalune-install), and, with a display, the installer window itself (close it to end the demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh dev
bin=build/dev

work=$(mktemp -d -t tessalune-demo-XXXXXX)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$bin"/tools/release/tessalune-publish --make-samples "$work/samples" >/dev/null
"$bin"/tools/release/tessalune-release-server --root "$work/site" --ca-dir "$work/ca" --port-file "$work/port" \
  --log "$work/requests.log" >/dev/null 2>&1 &
server_pid=$!
mkdir -p "$work/site"
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
origin="https://127.0.0.1:$(cat "$work/port")"
"$bin"/tools/release/tessalune-publish --env prod --base-url "$origin/packages" --out "$work/site" \
  --setup "$work/samples/TessaluneSetup.exe" --game "$work/samples/tessalune_game.zip"

export TESSALUNE_EXTRA_CA="$work/ca/ca.pem" TESSALUNE_ORIGIN_OVERRIDE="$origin"
export TESSALUNE_PREFIX="$work/prefix"
echo
echo "Release served at $origin; installer manifest:"
curl -s --cacert "$TESSALUNE_EXTRA_CA" "$origin/pl/platform_latest_installer_prod.txt"; echo
echo "Patch list:"
curl -s --cacert "$TESSALUNE_EXTRA_CA" "$origin/pl/up1_patchlist_prod"; echo
echo
mkdir -p "$work/download"
for pkg in TessaluneSetup.exe tessalune_game.zip; do
  echo "Downloading $pkg with the segmented engine:"
  "$bin"/tools/fetch/tessalune-fetch "$origin/packages/$pkg" "$work/download/$pkg"
  echo "  md5 $(md5sum < "$work/download/$pkg" | cut -d' ' -f1)"
done
echo
echo "Installing into C:\\Games\\Tessalune with the install manager (no window):"
"$bin"/tools/install/tessalune-install 'C:\Games\Tessalune' | grep -v '^Extracting' || true
echo
echo "The installation (C: is $TESSALUNE_PREFIX/drive_c):"
(cd "$TESSALUNE_PREFIX/drive_c/Games" && find . | sort)
echo
echo "Requests the server saw:"
cat "$work/requests.log"
echo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening the installer on this release (close its window to end the demo)."
  "$bin"/app/tessalune-installer || true
else
  echo "No display for the installer window; README.md, \"Running the installer\", shows how to open it elsewhere."
fi

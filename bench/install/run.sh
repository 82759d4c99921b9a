#!/usr/bin/env bash
# A full install of a game-like release of about 1 GiB served by nginx on loopback (HTTPS, byte ranges):
#   ours:  tessalune-installer clicked through by headless Chromium, timed by the page's clock from the click on
#          "极速安装" to the finish panel (download, MD5, setup program, unpacking, clean-up); its peak memory by
#          GNU time (the browser is a process of its own and not counted);
#   plain: what a user could script instead: curl both packages, md5sum both, bsdtar -x the archive.
# Both run in the same session, on the same page cache; the ratio is ours / plain.
# Goals: ratio at most 1.0, peak memory under 64 MiB.
#
# The installer is built optimised (Release) with the test hooks on in build/bench, so it takes the loopback
# origin and the bench's CA. ENGINE=own (default) downloads with the installer's segmented engine (the helper
# program is left out); ENGINE=helper keeps InstallerHelper.exe beside it (aria2c does the download).
# Settings (environment): BENCH_DIR (default /tmp/tessalune-bench-install; removed at the end unless KEEP=1, which
# also keeps the release for the next run),
# GAME_MIB (default 1024), SETUP_MIB (default 64), ENGINE.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/lib/loopback.sh"
bench_dir=${BENCH_DIR:-/tmp/tessalune-bench-install}
game_mib=${GAME_MIB:-1024}
setup_mib=${SETUP_MIB:-64}
engine=${ENGINE:-own}
mkdir -p "$bench_dir"/{site,nginx,ca,bin}

nginx_pid= installer_pid=
cleanup() {
  [ -n "$installer_pid" ] && kill "$installer_pid" 2>/dev/null || true
  bench_stop_nginx
  [ "${KEEP:-0}" = 1 ] || rm -rf "$bench_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== building tessalune-installer and tessalune-publish (Release, test hooks on) in build/bench"
bench_build tessalune-installer tessalune-publish
cp "$repo/build/bench/app/tessalune-installer" "$bench_dir/bin/"
[ "$engine" = helper ] && cp "$repo/build/bench/app/InstallerHelper.exe" "$bench_dir/bin/"
publish="$repo/build/bench/tools/release/tessalune-publish"
(cd "$repo/tests/browser" && [ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund >/dev/null)

ca="$bench_dir/ca"
bench_ca "$ca"
bench_nginx "$bench_dir/nginx" "$ca" "$bench_dir/site" ""
origin="https://127.0.0.1:$port"

echo "== making a game-like release: $game_mib MiB game archive, $setup_mib MiB setup program"
"$publish" --make-samples "$bench_dir/samples" >/dev/null
# KEEP=1 keeps the release for the next run of the same size.
made="$bench_dir/release/made-$game_mib-$setup_mib"
if [ ! -f "$made" ]; then
  rm -rf "$bench_dir/release"
  node "$repo/bench/install/make-release-files.mjs" "$bench_dir/release" "$game_mib" "$setup_mib" "$bench_dir/samples"
  touch "$made"
fi
"$publish" --env prod --base-url "$origin/packages" --out "$bench_dir/site" \
  --setup "$bench_dir/release/TessaluneSetup.exe" --game "$bench_dir/release/tessalune_game.zip" >/dev/null
[ "${KEEP:-0}" = 1 ] || rm -rf "$bench_dir/release"   # the site holds the packages now
files=$(bsdtar -tf "$bench_dir/site/packages/tessalune_game.zip" | grep -vc '/$')
echo "   $(du -m "$bench_dir/site/packages/tessalune_game.zip" | cut -f1) MiB zip of $files files," \
  "$(du -m "$bench_dir/site/packages/TessaluneSetup.exe" | cut -f1) MiB setup program, on $origin"
sync

echo "== plain pipeline: curl both, md5sum both, bsdtar -x"
plain="$bench_dir/plain"
mkdir -p "$plain/game"
start=$(date +%s.%N)
curl -s --fail --cacert "$ca/ca.pem" -o "$plain/TessaluneSetup.exe" "$origin/packages/TessaluneSetup.exe"
curl -s --fail --cacert "$ca/ca.pem" -o "$plain/tessalune_game.zip" "$origin/packages/tessalune_game.zip"
fetched=$(date +%s.%N)
md5sum "$plain/TessaluneSetup.exe" "$plain/tessalune_game.zip" >/dev/null
summed=$(date +%s.%N)
bsdtar -xf "$plain/tessalune_game.zip" -C "$plain/game"
end=$(date +%s.%N)
plain_seconds=$(echo "$end - $start" | bc -l)
rm -rf "$plain"
sync

echo "== tessalune-installer, clicked through in headless Chromium (engine: $engine)"
rm -rf "$bench_dir/prefix"   # a kept bench folder holds the last run's installation
export TESSALUNE_PREFIX="$bench_dir/prefix" TESSALUNE_ORIGIN_OVERRIDE="$origin" TESSALUNE_EXTRA_CA="$ca/ca.pem"
export TESSALUNE_UI_HEADLESS=1 TESSALUNE_SETUP_STEP=0
/usr/bin/time -v -o "$bench_dir/time.txt" "$bench_dir/bin/tessalune-installer" >"$bench_dir/installer.out" &
installer_pid=$!
click_out=$(node "$repo/bench/install/click.mjs" "$bench_dir/installer.out" 'C:\Tessalune')
ours_line=$(grep '^install_seconds' <<<"$click_out")
wait "$installer_pid" || true
installer_pid=
ours_seconds=${ours_line#install_seconds }
driver_line=$(grep '^driver_seconds' <<<"$click_out" || echo "driver_seconds 0")
peak_mib=$(bench_peak_mib "$bench_dir/time.txt")
installed=$(find "$TESSALUNE_PREFIX/drive_c/Tessalune/game" -type f | wc -l)

printf '%-44s %8.2f s\n' "plain (curl, md5sum, bsdtar -x)" "$plain_seconds"
printf '  %-42s %8.2f s\n' "curl both ended" "$(echo "$fetched - $start" | bc -l)" \
  "md5sum ended" "$(echo "$summed - $start" | bc -l)" "bsdtar -x ended" "$plain_seconds"
printf '%-44s %8.2f s   (%s files unpacked; by the page clock, %.2f s as the driver saw it)\n' \
  "tessalune-installer, click to finish panel" "$ours_seconds" "$installed" "${driver_line#driver_seconds }"
grep '^stage ' <<<"$click_out" | sed 's/^stage /  /' || true
printf '%-44s %8.2f     (goal: at most 1.0)\n' "ratio ours/plain" "$(echo "$ours_seconds / $plain_seconds" | bc -l)"
printf '%-44s %8.1f MiB (goal: under 64 MiB)\n' "installer peak memory (RSS)" "$peak_mib"

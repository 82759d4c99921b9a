#!/usr/bin/env bash
# Package verification and extraction against peer tools, on this machine's page cache:
#   MD5 of a 1 GiB file: ours (OpenSSL EVP, 1 MiB reads) against md5sum;   goal: within 5 %
#   extraction of a game-like zip of about 1 GiB (thousands of files of mixed sizes, deflate) against
#   bsdtar -x and unzip -q;                                                  goal: no slower than bsdtar
# Each tool runs RUNS times (default 3), interleaved; the median wall time is reported, and the ratio ours/theirs.
# The extraction target is emptied and the disk synced before every run, outside the timing.
#
# Settings (environment): BENCH_DIR (default /tmp/tessalune-bench-verify; holds the data, never the repo),
# RUNS (default 3), SIZE_MIB (size of the MD5 file, default 1024).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/lib/loopback.sh"
bench_dir=${BENCH_DIR:-/tmp/tessalune-bench-verify}
runs=${RUNS:-3}
size_mib=${SIZE_MIB:-1024}
mkdir -p "$bench_dir"

echo "== building verify-extract-bench (Release) in build/bench"
bench_build verify-extract-bench
ours="$repo/build/bench/bench/verify-extract/verify-extract-bench"
export TESSALUNE_PREFIX="$bench_dir/prefix"

big="$bench_dir/big.bin"
bench_random_file "$big" $((size_mib * 1024 * 1024))

zip="$bench_dir/game.zip"
if [ ! -f "$zip" ]; then
  echo "== building a game-like tree and its zip"
  tree="$bench_dir/tree/mirabo"
  rm -rf "$bench_dir/tree"
  mkdir -p "$tree"
  for i in $(seq 0 1999); do   # small binaries, 4..64 KiB
    d="$tree/data/pack$((i % 40))"; mkdir -p "$d"
    head -c $(( (4 + (i * 37) % 61) * 1024 )) /dev/urandom >"$d/asset$i.bin"
  done
  for i in $(seq 0 1499); do   # scripts and tables, 8..128 KiB of text (compresses)
    d="$tree/scripts/mod$((i % 30))"; mkdir -p "$d"
    head -c $(( (6 + (i * 53) % 90) * 1024 )) /dev/urandom | base64 >"$d/script$i.lua"
  done
  mkdir -p "$tree/maps" "$tree/movies"
  for i in $(seq 0 19); do head -c $((6 * 1024 * 1024)) /dev/urandom | base64 >"$tree/maps/map$i.txt"; done
  for i in $(seq 0 47); do head -c $((16 * 1024 * 1024)) /dev/urandom >"$tree/movies/clip$i.bik"; done
  bsdtar --format zip --options zip:compression=deflate -cf "$zip" -C "$bench_dir/tree" mirabo
  rm -rf "$bench_dir/tree"
fi
entries=$(unzip -Z1 "$zip" | wc -l)
echo "zip: $(( $(stat -c %s "$zip") / 1024 / 1024 )) MiB, $entries entries, $(unzip -Zt "$zip" | awk '{print int($3/1048576)}') MiB unpacked"

seconds() {  # wall seconds of one command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

cat "$big" "$zip" >/dev/null  # both from the page cache, for every tool alike
expected=$(md5sum "$big" | cut -d' ' -f1)
[ "$("$ours" md5 "$big")" = "$expected" ] || { echo "digest differs from md5sum" >&2; exit 1; }

declare -A times
for run in $(seq "$runs"); do
  times[md5_ours]+="$(seconds "$ours" md5 "$big") "
  times[md5_md5sum]+="$(seconds md5sum "$big") "
  for tool in ours bsdtar unzip; do
    out="$bench_dir/out-$tool"
    rm -rf "$out"; mkdir -p "$out"; sync
    case $tool in
      ours) times[x_ours]+="$(seconds "$ours" extract "$zip" "$out") " ;;
      bsdtar) times[x_bsdtar]+="$(seconds bsdtar -xf "$zip" -C "$out") " ;;
      unzip) times[x_unzip]+="$(seconds unzip -q "$zip" -d "$out") " ;;
    esac
  done
  # Ours must have unpacked the same files as bsdtar.
  [ "$run" -ne 1 ] || diff -r -q "$bench_dir/out-ours" "$bench_dir/out-bsdtar" >/dev/null ||
    { echo "extraction differs from bsdtar's" >&2; exit 1; }
done
rm -rf "$bench_dir"/out-*

m() { tr ' ' '\n' <<<"${times[$1]}" | grep -v '^$' | median; }
md5_ours=$(m md5_ours); md5_sum=$(m md5_md5sum)
x_ours=$(m x_ours); x_bsdtar=$(m x_bsdtar); x_unzip=$(m x_unzip)
echo
echo "median of $runs runs (s)        ours    theirs  ours/theirs"
printf 'MD5 %4d MiB vs md5sum       %7.2f  %7.2f  %6.3f   (goal <= 1.05)\n' "$size_mib" "$md5_ours" "$md5_sum" \
  "$(echo "$md5_ours / $md5_sum" | bc -l)"
printf 'extract vs bsdtar -x         %7.2f  %7.2f  %6.3f   (goal <= 1.00)\n' "$x_ours" "$x_bsdtar" \
  "$(echo "$x_ours / $x_bsdtar" | bc -l)"
printf 'extract vs unzip -q          %7.2f  %7.2f  %6.3f\n' "$x_ours" "$x_unzip" "$(echo "$x_ours / $x_unzip" | bc -l)"

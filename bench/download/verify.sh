#!/usr/bin/env bash
# Time from the last byte of a 1 GiB package to "verified": tessalune-fetch downloads it from nginx on loopback
# (HTTPS, byte ranges) and checks its MD5 as the installer does, once reading the finished file (the engine
# digests nothing) and once with the digest the engine made while the bytes arrived. Also prints each run's
# wall and CPU time (GNU time -v).
#
# Settings (environment): BENCH_DIR (default /tmp/tessalune-verify; holds the file, never the repo),
# SIZE_MIB (default 1024), RUNS (default 1).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/lib/loopback.sh"
bench_dir=${BENCH_DIR:-/tmp/tessalune-verify}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-1}
size=$((size_mib * 1024 * 1024))
mkdir -p "$bench_dir"/{www,out,nginx,ca}

bench_fetch_tool

file="$bench_dir/www/big.bin"
bench_random_file "$file" "$size"
md5=$(md5sum "$file" | cut -d' ' -f1)

ca="$bench_dir/ca"
bench_ca "$ca"

trap bench_stop_nginx EXIT
bench_nginx "$bench_dir/nginx" "$ca" "$bench_dir/www" big.bin
url="https://127.0.0.1:$port/big.bin"
echo "== $size_mib MiB over HTTPS from nginx on 127.0.0.1:$port"

out="$bench_dir/out/big.bin"
for run in $(seq "$runs"); do
  for hash in 0 1; do
    rm -f "$out" "$out".*
    sync
    log="$bench_dir/time.log"
    TESSALUNE_FETCH_HASH=$hash TESSALUNE_FETCH_MD5=$md5 TESSALUNE_EXTRA_CA="$ca/ca.pem" \
      TESSALUNE_PREFIX="$bench_dir/prefix" /usr/bin/time -v -o "$log" "$fetch" "$url" "$out" "$size" \
      >"$bench_dir/fetch.out" 2>&1 || { echo "tessalune-fetch failed:"; tail -5 "$bench_dir/fetch.out"; exit 1; }
    wall=$(bench_wall "$log")
    cpu=$(bench_cpu "$log")
    label=$([ "$hash" = 1 ] && echo "digest while downloading" || echo "read after download     ")
    printf '  run %d  %s  %s   wall %6.2f s  cpu %6.2f s\n' "$run" "$label" \
      "$(grep -o '[0-9.]* s from the last byte to verified' "$bench_dir/fetch.out")" "$wall" "$cpu"
  done
done
rm -f "$out"

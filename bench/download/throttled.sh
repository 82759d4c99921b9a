#!/usr/bin/env bash
# Downloads one file from nginx on loopback (HTTPS) that limits every connection's rate, with tessalune-fetch,
# aria2c, axel and curl, for N = 1, 2, 3, 4 connections; prints wall time, CPU time and peak memory (GNU time -v)
# as ratios to aria2c at the same N. Ours uses N segments through TESSALUNE_FETCH_SEGMENTS (dev/bench builds);
# curl always uses one connection and is shown at every N for reference.
#
# Settings (environment): BENCH_DIR (default /tmp/tessalune-throttled; holds the file, never the repo),
# SIZE_MIB (default 512), RATE (nginx limit_rate per connection, default 20m), COUNTS (default "1 2 3 4"),
# STRAGGLER=1: the connection that asks for the file's first bytes gets a tenth of RATE (a slow straggler),
# TOOLS (default "tessalune-fetch aria2c axel curl"; ours and aria2c, the reference, always run).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/lib/loopback.sh"
bench_dir=${BENCH_DIR:-/tmp/tessalune-throttled}
size_mib=${SIZE_MIB:-512}
rate=${RATE:-20m}
counts=${COUNTS:-"1 2 3 4"}
straggler=${STRAGGLER:-0}
size=$((size_mib * 1024 * 1024))
mkdir -p "$bench_dir"/{www,out,nginx,ca}

bench_fetch_tool

file="$bench_dir/www/big.bin"
bench_random_file "$file" "$size"

ca="$bench_dir/ca"
bench_ca "$ca"

# The slow connection is the one whose range starts at byte 0 (every tool's first connection), or a request
# without a range; the others get the full rate.
slow_rate=$rate
if [ "$straggler" = 1 ]; then
  number=${rate%[kKmM]}
  case "$rate" in
    *[mM]) slow_rate="$(( number * 1024 / 10 ))k" ;;
    *[kK]) slow_rate="$(( number / 10 ))k" ;;
    *) slow_rate=$(( number / 10 )) ;;
  esac
fi

trap bench_stop_nginx EXIT
bench_nginx "$bench_dir/nginx" "$ca" "$bench_dir/www" big.bin "  map \$http_range \$connection_rate {
    \"\"              $slow_rate;
    \"~^bytes=0-\"    $slow_rate;
    default         $rate;
  }" "    limit_rate \$connection_rate;"
url="https://127.0.0.1:$port/big.bin"
echo "== $size_mib MiB over HTTPS from nginx on 127.0.0.1:$port, $rate per connection" \
  "$([ "$straggler" = 1 ] && echo "(the first connection $slow_rate)")"

out="$bench_dir/out/big.bin"
declare -A wall cpu mem
once() {  # key command...: one timed run
  local key=$1; shift
  rm -f "$out" "$out".* "$bench_dir/out/"*.aria2 "$bench_dir/out/"*.st
  sync
  local log="$bench_dir/time.log"
  if ! /usr/bin/time -v -o "$log" "$@" >"$bench_dir/tool.out" 2>&1; then
    echo "$key failed:"; tail -5 "$bench_dir/tool.out"; exit 1
  fi
  local got; got=$(stat -c %s "$out" 2>/dev/null || echo 0)
  [ "$got" -eq "$size" ] || { echo "$key wrote $got bytes, not $size"; exit 1; }
  wall[$key]=$(bench_wall "$log")
  cpu[$key]=$(bench_cpu "$log")
  mem[$key]=$(bench_peak_mib "$log")
}

read -r -a tools <<<"${TOOLS:-tessalune-fetch aria2c axel curl}"
tools=(tessalune-fetch aria2c $(printf "%s\n" "${tools[@]}" | grep -vx -e tessalune-fetch -e aria2c || true))
want() { [[ " ${tools[*]} " == *" $1 "* ]]; }
for c in $counts; do
  echo "  N = $c"
  once "tessalune-fetch/$c" env TESSALUNE_EXTRA_CA="$ca/ca.pem" TESSALUNE_PREFIX="$bench_dir/prefix" \
    TESSALUNE_FETCH_SEGMENTS="$c" "$fetch" "$url" "$out" "$size"
  cmp -s "$file" "$out" || { echo "tessalune-fetch's file differs from the served one"; exit 1; }
  once "aria2c/$c" aria2c -q -x "$c" -s "$c" -k 1M --file-allocation=falloc --allow-overwrite=true \
    --auto-file-renaming=false --ca-certificate="$ca/ca.pem" -d "$bench_dir/out" -o big.bin "$url"
  want axel && once "axel/$c" env SSL_CERT_FILE="$ca/ca.pem" axel -q -n "$c" -o "$out" "$url"
  want curl && once "curl/$c" curl -sS --cacert "$ca/ca.pem" -o "$out" "$url"
done
rm -f "$out"

echo
echo "== one run each; ratios to aria2c at the same N (below 1 means less than aria2c)"
for c in $counts; do
  for name in "${tools[@]}"; do
    k="$name/$c"; a="aria2c/$c"
    awk -v n="$k" -v w="${wall[$k]}" -v c="${cpu[$k]}" -v m="${mem[$k]}" \
        -v W="${wall[$a]}" -v C="${cpu[$a]}" -v M="${mem[$a]}" \
        'BEGIN { printf "  %-18s wall %7.2f s (%4.2fx)  cpu %6.2f s (%4.2fx)  peak %6.1f MiB (%4.2fx)\n", n, w, w / W, c, c / C, m, m / M }'
  done
done

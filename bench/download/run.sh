#!/usr/bin/env bash
# Downloads one 1 GiB file from nginx on loopback (HTTPS, byte ranges) with tessalune-fetch, aria2c, axel, curl
# and wget2, and prints wall time, CPU time and peak memory of each (GNU time -v) with ratios to ours.
# Goal: wall and CPU at most aria2c's, peak memory under 32 MiB.
#
# Trust: every tool trusts the bench's own CA, each through its own means: tessalune-fetch through
# TESSALUNE_EXTRA_CA, aria2c/wget2 --ca-certificate, curl --cacert, axel through OpenSSL's SSL_CERT_FILE.
# Release builds never trust an extra CA and libcurl ignores SSL_CERT_FILE/CURL_CA_BUNDLE, so tessalune-fetch
# is built optimised (Release) with the test hooks on, in its own folder build/bench.
#
# Settings (environment): BENCH_DIR (default /tmp/tessalune-bench; holds the file, never the repo),
# RUNS (runs per tool, median reported; default 1), SIZE_MIB (default 1024), TOOLS (default all five, e.g.
# "tessalune-fetch aria2c"). tessalune-fetch makes the data durable before each resume-file save;
# TESSALUNE_FETCH_DURABLE=0 turns that off to measure what it costs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/lib/loopback.sh"
bench_dir=${BENCH_DIR:-/tmp/tessalune-bench}
runs=${RUNS:-1}
size_mib=${SIZE_MIB:-1024}
size=$((size_mib * 1024 * 1024))
mkdir -p "$bench_dir"/{www,out,nginx,ca}

bench_fetch_tool

file="$bench_dir/www/big.bin"
bench_random_file "$file" "$size"

ca="$bench_dir/ca"
bench_ca "$ca"

trap bench_stop_nginx EXIT
bench_nginx "$bench_dir/nginx" "$ca" "$bench_dir/www" big.bin
url="https://127.0.0.1:$port/big.bin"

# Our engine uses one connection per processor, at most 9 for a file of 1 GiB or more (3 below).
cpus=$(nproc)
[ "$cpus" -gt 0 ] || cpus=2
if [ "$size" -ge 1073741824 ]; then max=9; else max=3; fi
conns=$(( cpus < max ? cpus : max ))
echo "== $size_mib MiB over HTTPS from nginx on 127.0.0.1:$port, $conns connections for the parallel tools"

out="$bench_dir/out/big.bin"
declare -A walls cpus mems wall cpu mem
once() {  # name command...: one timed run, figures appended to the tool's lists
  local name=$1; shift
  rm -f "$out" "$out".* "$bench_dir/out/"*.aria2 "$bench_dir/out/"*.st
  sync
  local log="$bench_dir/$name.time"
  if ! /usr/bin/time -v -o "$log" "$@" >"$bench_dir/$name.out" 2>&1; then
    echo "$name failed:"; tail -5 "$bench_dir/$name.out"; exit 1
  fi
  local got; got=$(stat -c %s "$out" 2>/dev/null || echo 0)
  [ "$got" -eq "$size" ] || { echo "$name wrote $got bytes, not $size"; exit 1; }
  walls[$name]+=" $(bench_wall "$log")"
  cpus[$name]+=" $(bench_cpu "$log")"
  mems[$name]+=" $(bench_peak_mib "$log")"
}
median() { printf '%s\n' $1 | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

read -r -a tools <<<"${TOOLS:-tessalune-fetch aria2c axel curl wget2}"
want() { [[ " ${tools[*]} " == *" $1 "* ]]; }
# Runs interleave the tools, so a busy moment on a shared machine does not land on one tool only.
for run in $(seq "$runs"); do
  echo "  run $run of $runs"
  want tessalune-fetch && once tessalune-fetch env TESSALUNE_EXTRA_CA="$ca/ca.pem" TESSALUNE_PREFIX="$bench_dir/prefix" \
    "$fetch" "$url" "$out" "$size"
  if want tessalune-fetch && [ "$run" -eq 1 ]; then
    cmp -s "$file" "$out" || { echo "tessalune-fetch's file differs from the served one"; exit 1; }
  fi
  want aria2c && once aria2c aria2c -q -x "$conns" -s "$conns" -k 1M --file-allocation=falloc --allow-overwrite=true \
    --auto-file-renaming=false --ca-certificate="$ca/ca.pem" -d "$bench_dir/out" -o big.bin "$url"
  want axel && once axel env SSL_CERT_FILE="$ca/ca.pem" axel -q -n "$conns" -o "$out" "$url"
  want curl && once curl curl -sS --cacert "$ca/ca.pem" -o "$out" "$url"
  want wget2 && once wget2 wget2 -q --max-threads="$conns" --chunk-size=$(( size / conns + 1 )) --ca-certificate="$ca/ca.pem" \
    -O "$out" "$url"
done
rm -f "$out"

echo
echo "== medians of $runs run(s); tessalune-fetch's file was checked byte-identical"
for name in "${tools[@]}"; do
  wall[$name]=$(median "${walls[$name]}"); cpu[$name]=$(median "${cpus[$name]}"); mem[$name]=$(median "${mems[$name]}")
  printf '  %-16s wall %7.2f s   cpu %7.2f s   peak %7.1f MiB\n' "$name" "${wall[$name]}" "${cpu[$name]}" "${mem[$name]}"
done

want tessalune-fetch && want aria2c || exit 0
echo
echo "== ratios to tessalune-fetch (tool / ours; above 1 means ours is better)"
for name in "${tools[@]}"; do
  [ "$name" = tessalune-fetch ] && continue
  awk -v n="$name" -v w="${wall[$name]}" -v c="${cpu[$name]}" -v m="${mem[$name]}" \
      -v W="${wall[tessalune-fetch]}" -v C="${cpu[tessalune-fetch]}" -v M="${mem[tessalune-fetch]}" \
      'BEGIN { printf "  %-16s wall %5.2fx   cpu %5.2fx   peak memory %5.2fx\n", n, w / W, c / C, m / M }'
done
awk -v W="${wall[tessalune-fetch]}" -v C="${cpu[tessalune-fetch]}" -v M="${mem[tessalune-fetch]}" \
    -v w="${wall[aria2c]}" -v c="${cpu[aria2c]}" \
    'BEGIN { ok = (W <= w && C <= c && M < 32); printf "\n  goal (wall, cpu <= aria2c; peak < 32 MiB): %s\n", ok ? "met" : "NOT met" }'

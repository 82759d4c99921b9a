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
bench_dir=${BENCH_DIR:-/tmp/tessalune-verify}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-1}
size=$((size_mib * 1024 * 1024))
mkdir -p "$bench_dir"/{www,out,nginx,ca}

echo "== building tessalune-fetch (Release, test hooks on) in build/bench"
cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALUNE_SANITIZE=OFF \
  -DTESSALUNE_TEST_HOOKS=ON -DTESSALUNE_BUILD_TESTS=OFF >/dev/null
cmake --build "$repo/build/bench" --target tessalune-fetch -j2 >/dev/null
fetch="$repo/build/bench/tools/fetch/tessalune-fetch"

file="$bench_dir/www/big.bin"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$size" ]; then
  echo "== writing a $size_mib MiB file of random bytes"
  head -c "$size" /dev/urandom >"$file"
fi
md5=$(md5sum "$file" | cut -d' ' -f1)

ca="$bench_dir/ca"
if [ ! -f "$ca/server.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=bench CA" \
    -keyout "$ca/ca-key.pem" -out "$ca/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$ca/server-key.pem" -out "$ca/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$ca/ext.cnf"
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca-key.pem" -CAcreateserial -days 30 \
    -extfile "$ca/ext.cnf" -out "$ca/server.pem" 2>/dev/null
fi

port=$(( 20000 + RANDOM % 20000 ))
n="$bench_dir/nginx"
cat >"$n/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $n/nginx.pid;
error_log $n/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $n/body; proxy_temp_path $n/proxy; fastcgi_temp_path $n/fastcgi;
  uwsgi_temp_path $n/uwsgi; scgi_temp_path $n/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $ca/server.pem;
    ssl_certificate_key $ca/server-key.pem;
    root $bench_dir/www;
  }
}
CONF
/usr/sbin/nginx -p "$n" -c "$n/nginx.conf" -e "$n/error.log" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null || true' EXIT
url="https://127.0.0.1:$port/big.bin"
for _ in $(seq 100); do curl -s --cacert "$ca/ca.pem" -o /dev/null -I "$url" && break; sleep 0.1; done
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
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$log")
    cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$log")
    label=$([ "$hash" = 1 ] && echo "digest while downloading" || echo "read after download     ")
    printf '  run %d  %s  %s   wall %6.2f s  cpu %6.2f s\n' "$run" "$label" \
      "$(grep -o '[0-9.]* s from the last byte to verified' "$bench_dir/fetch.out")" "$wall" "$cpu"
  done
done
rm -f "$out"

# Shared by the benchmarks (sourced, not run): an optimised build with the test hooks on, random data, a bench CA
# with a certificate for 127.0.0.1, nginx serving a folder over HTTPS on a loopback port, and the figures of
# GNU time -v.
# Callers set `repo` and use `set -euo pipefail`.

# bench_build TARGET...: builds the targets optimised (Release, no sanitizers, test hooks on, so the programs take
# the loopback origin and the bench CA) in build/bench.
bench_build() {
  cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALUNE_SANITIZE=OFF \
    -DTESSALUNE_TEST_HOOKS=ON -DTESSALUNE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$repo/build/bench" --target "$@" -j2 >/dev/null
}

# bench_ca DIR: a CA (DIR/ca.pem) and a server certificate for 127.0.0.1 signed by it (DIR/server.pem and
# DIR/server-key.pem), made once and kept.
bench_ca() {
  local ca=$1
  mkdir -p "$ca"
  [ -f "$ca/server.pem" ] && return 0
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=bench CA" \
    -keyout "$ca/ca-key.pem" -out "$ca/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$ca/server-key.pem" -out "$ca/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$ca/ext.cnf"
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca-key.pem" -CAcreateserial -days 30 \
    -extfile "$ca/ext.cnf" -out "$ca/server.pem" 2>/dev/null
}

# bench_nginx DIR CA ROOT PROBE [HTTP_LINES] [SERVER_LINES]: nginx (one worker, sendfile) serving ROOT over HTTPS
# on a random loopback port with CA's server certificate, its files in DIR; returns once PROBE (a path below
# ROOT; "" for the root, which answers even before anything is served) answers. Sets nginx_pid and port; the caller stops it (bench_stop_nginx).
bench_nginx() {
  local n=$1 ca=$2 root=$3 probe=$4 http_lines=${5:-} server_lines=${6:-}
  mkdir -p "$n"
  port=$(( 20000 + RANDOM % 20000 ))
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
  default_type application/octet-stream;
  client_body_temp_path $n/body; proxy_temp_path $n/proxy; fastcgi_temp_path $n/fastcgi;
  uwsgi_temp_path $n/uwsgi; scgi_temp_path $n/scgi;
$http_lines
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $ca/server.pem;
    ssl_certificate_key $ca/server-key.pem;
    root $root;
$server_lines
  }
}
CONF
  /usr/sbin/nginx -p "$n" -c "$n/nginx.conf" -e "$n/error.log" &
  nginx_pid=$!
  local _
  for _ in $(seq 100); do
    curl -s --cacert "$ca/ca.pem" -o /dev/null -I "https://127.0.0.1:$port/$probe" && return 0
    sleep 0.1
  done
  echo "nginx did not answer on 127.0.0.1:$port (see $n/error.log)" >&2
  return 1
}

bench_stop_nginx() {
  [ -n "${nginx_pid:-}" ] || return 0
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
}

# bench_wall LOG, bench_cpu LOG, bench_peak_mib LOG: seconds of wall time, user + system seconds, and peak
# resident MiB from a GNU time -v log.
bench_wall() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"
}
bench_cpu() { awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$1"; }
bench_peak_mib() { awk -F': ' '/Maximum resident set size/ { print $2 / 1024 }' "$1"; }

# bench_random_file FILE BYTES: a file of that many random bytes, written once and kept.
bench_random_file() {
  local file=$1 bytes=$2
  [ -f "$file" ] && [ "$(stat -c %s "$file")" -eq "$bytes" ] && return 0
  echo "== writing $((bytes / 1048576)) MiB of random bytes to $file"
  mkdir -p "$(dirname "$file")"
  head -c "$bytes" /dev/urandom >"$file"
}

# bench_fetch_tool: builds tessalune-fetch for the benchmarks and sets `fetch` to it.
bench_fetch_tool() {
  echo "== building tessalune-fetch (Release, test hooks on) in build/bench"
  bench_build tessalune-fetch
  fetch="$repo/build/bench/tools/fetch/tessalune-fetch"
}

#!/usr/bin/env bash
# HTTP throughput and latency of tolvane_gateway on loopback, with nginx
# serving the same static file under the same wrk settings as a reference.
# Usage: bench/gateway_bench.sh [BUILD_DIR]   (DURATION=5s, CONNECTIONS="1 16 64")
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
duration=${DURATION:-5s}
connections=${CONNECTIONS:-1 16 64}
bench_name=gateway_bench
source bench/bench_lib.sh
require_tools wrk nginx python3
require_programs "$gateway"
chmod 755 "$work"  # nginx workers read the web root as another user

mkdir -p "$work/web" "$work/nginx"
echo '<!doctype html><title>bench</title>' > "$work/web/index.html"
head -c 16384 /dev/urandom | base64 -w 76 | head -c 16384 > "$work/web/asset.js"
chmod -R a+rX "$work/web"

gw_port=$(free_port)
"$gateway" --port "$gw_port" --web-root "$work/web" > "$work/gateway.log" 2>&1 &
pids+=($!)

ng_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/javascript js; text/html html; }
  server {
    listen 127.0.0.1:$ng_port;
    root $work/web;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)

for port in "$gw_port" "$ng_port"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/asset.js" && break
    sleep 0.1
  done
done

# Prints "rps avg_latency p99_latency" for one wrk run.
measure() {
  local url=$1 conns=$2 threads=$(( $2 < 4 ? $2 : 4 ))
  wrk -t "$threads" -c "$conns" -d "$duration" --latency "$url" | awk '
    /^    Latency/ { avg = $2 }
    /^     99%/    { p99 = $2 }
    /^Requests\/sec:/ { rps = $2 }
    END { printf "%s %s %s\n", rps, avg, p99 }'
}

printf '%-26s %5s %12s %10s %10s\n' target conns req/s avg p99
for c in $connections; do
  read -r s_rps s_avg s_p99 < <(measure "http://127.0.0.1:$gw_port/api/v1/gateway/status" "$c")
  read -r g_rps g_avg g_p99 < <(measure "http://127.0.0.1:$gw_port/asset.js" "$c")
  read -r n_rps n_avg n_p99 < <(measure "http://127.0.0.1:$ng_port/asset.js" "$c")
  printf '%-26s %5s %12s %10s %10s\n' "gateway /api/v1/.../status" "$c" "$s_rps" "$s_avg" "$s_p99"
  printf '%-26s %5s %12s %10s %10s\n' "gateway static 16 KiB" "$c" "$g_rps" "$g_avg" "$g_p99"
  printf '%-26s %5s %12s %10s %10s\n' "nginx static 16 KiB" "$c" "$n_rps" "$n_avg" "$n_p99"
  awk -v g="$g_rps" -v n="$n_rps" -v c="$c" 'BEGIN { printf "%-26s %5s %12.2f\n", "static gateway/nginx", c, g / n }'
done

# Set-up shared by the benchmark scripts; sourced after `bench_name` is set.

require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
  done
}

require_programs() {
  for program in "$@"; do
    [ -x "$program" ] || { echo "$bench_name: build $program first" >&2; exit 1; }
  done
}

# A scratch folder, and the background processes put in `pids`; both end at exit.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A free loopback port of the given socket type (SOCK_STREAM unless told).
free_port() {
  python3 -c "import socket,sys; s=socket.socket(socket.AF_INET, getattr(socket, sys.argv[1])); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])" "${1:-SOCK_STREAM}"
}

# tolvane_gateway ($gateway) on a free loopback port with a web root of its own,
# its discovery listener on another free port; sets gw_port, discovery_port,
# api (the address of /api/v1) and gateway_pid. Wait for it with wait_for_url.
start_gateway() {
  mkdir -p "$work/web"
  echo '<!doctype html><title>bench</title>' > "$work/web/index.html"
  gw_port=$(free_port SOCK_STREAM)
  discovery_port=$(free_port SOCK_DGRAM)
  api=http://127.0.0.1:$gw_port/api/v1
  TOLVANE_GCS_CORVEX_DISCOVERY_PORT=$discovery_port "$gateway" --port "$gw_port" --web-root "$work/web" \
    > "$work/gateway.log" 2>&1 &
  gateway_pid=$!
  pids+=($gateway_pid)
}

# nginx serving the folder ROOT on a free loopback port, written to `nginx_port`;
# as many workers as cores, no access log. The folder must be readable by others.
start_nginx() {
  local root=$1
  nginx_port=$(free_port)
  mkdir -p "$work/nginx"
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
  types { application/javascript js; application/json json; text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  pids+=($!)
}

# Waits until URL answers (up to 10 s).
wait_for_url() {
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "$bench_name: $1 does not answer" >&2
  exit 1
}

# Prints "rps avg_latency_us p99_latency_us" of one wrk run: URL, connections, duration.
wrk_run() {
  local url=$1 conns=$2 duration=$3 threads=$(( $2 < 4 ? $2 : 4 ))
  wrk -t "$threads" -c "$conns" -d "$duration" --latency "$url" | awk '
    function us(v) {
      if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1000000; return v
    }
    /^    Latency/ { avg = us($2) }
    /^     99%/    { p99 = us($2) }
    /^Requests\/sec:/ { rps = $2 }
    END { printf "%s %.0f %.0f\n", rps, avg, p99 }'
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

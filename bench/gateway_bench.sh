#!/usr/bin/env bash
# HTTP throughput and latency of tolvane_gateway on loopback next to nginx
# serving the same static file under the same wrk settings. For each number
# of connections the three targets run in turn RUNS times (so that a machine
# whose speed drifts slows all of them alike); printed are the medians and the
# median of each run's gateway/nginx ratio.
# Usage: bench/gateway_bench.sh [BUILD_DIR]   (DURATION=5s, CONNECTIONS="1 16 64", RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
duration=${DURATION:-5s}
connections=${CONNECTIONS:-1 16 64}
runs=${RUNS:-5}
bench_name=gateway_bench
source bench/bench_lib.sh
require_tools wrk nginx curl python3
require_programs "$gateway"
chmod 755 "$work"  # nginx workers read the web root as another user

mkdir -p "$work/web"
echo '<!doctype html><title>bench</title>' > "$work/web/index.html"
head -c 16384 /dev/urandom | base64 -w 76 | head -c 16384 > "$work/web/asset.js"
chmod -R a+rX "$work/web"

gw_port=$(free_port)
"$gateway" --port "$gw_port" --web-root "$work/web" > "$work/gateway.log" 2>&1 &
pids+=($!)
start_nginx "$work/web"
wait_for_url "http://127.0.0.1:$gw_port/asset.js"
wait_for_url "http://127.0.0.1:$nginx_port/asset.js"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-26s %5s %12s %10s %10s\n' target conns "req/s" "avg us" "p99 us"
for c in $connections; do
  declare -A rps=() avg=() p99=()
  status_ratios=() static_ratios=()
  for _ in $(seq "$runs"); do
    read -r s_rps s_avg s_p99 < <(wrk_run "http://127.0.0.1:$gw_port/api/v1/gateway/status" "$c" "$duration")
    read -r g_rps g_avg g_p99 < <(wrk_run "http://127.0.0.1:$gw_port/asset.js" "$c" "$duration")
    read -r n_rps n_avg n_p99 < <(wrk_run "http://127.0.0.1:$nginx_port/asset.js" "$c" "$duration")
    rps[status]+=" $s_rps"; avg[status]+=" $s_avg"; p99[status]+=" $s_p99"
    rps[static]+=" $g_rps"; avg[static]+=" $g_avg"; p99[static]+=" $g_p99"
    rps[nginx]+=" $n_rps"; avg[nginx]+=" $n_avg"; p99[nginx]+=" $n_p99"
    status_ratios+=("$(awk -v a="$s_rps" -v b="$n_rps" 'BEGIN { print a / b }')")
    static_ratios+=("$(awk -v a="$g_rps" -v b="$n_rps" 'BEGIN { print a / b }')")
  done
  for t in status static nginx; do
    case $t in
      status) name="gateway /api/v1/.../status" ;;
      static) name="gateway static 16 KiB" ;;
      nginx) name="nginx static 16 KiB" ;;
    esac
    # shellcheck disable=SC2086
    printf '%-26s %5s %12.0f %10.0f %10.0f\n' "$name" "$c" "$(median ${rps[$t]})" "$(median ${avg[$t]})" \
      "$(median ${p99[$t]})"
  done
  printf '%-26s %5s %12.2f\n' "status gateway/nginx" "$c" "$(median "${status_ratios[@]}")"
  printf '%-26s %5s %12.2f\n' "static gateway/nginx" "$c" "$(median "${static_ratios[@]}")"
  unset rps avg p99
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

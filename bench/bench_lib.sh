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

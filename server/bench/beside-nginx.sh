#!/usr/bin/env bash
# One server process beside nginx's fixed reply, on the same cores, driven by the same load generator (wrk,
# keep-alive HTTP/1.1, the same connections): nginx `return 200` (about the most a keep-alive reply can be
# on these cores), this server's /health, and its around-me on generated players. Alternating rounds, the
# machine's load beside each figure.
#   server/bench/beside-nginx.sh BUILD_DIR [PLAYERS]
# MIRRORHOP_BENCH_SERVER_CORES (default 0-2: nginx's workers or the server's threads, one a core),
# MIRRORHOP_BENCH_LOAD_CORES (default 3-6: wrk needs more cores than nginx to keep it busy; on two it
# bounds nginx and /health near 260,000 a second and flatters the ratios), MIRRORHOP_BENCH_ROUNDS (default 3), MIRRORHOP_BENCH_SECONDS
# (default 10), MIRRORHOP_BENCH_CONNECTIONS (default 64), MIRRORHOP_BENCH_PORT (the server's, default 18800)
# and MIRRORHOP_BENCH_NGINX_PORT (default 18801). nginx runs with a configuration of its own in a temporary
# folder (removed at the end, with the generated players), never as a system service.
set -euo pipefail
build="$(cd "${1:?build folder, e.g. build/test}" && pwd)"
players="${2:-1000000}"
seconds="${MIRRORHOP_BENCH_SECONDS:-10}"
rounds="${MIRRORHOP_BENCH_ROUNDS:-3}"
connections="${MIRRORHOP_BENCH_CONNECTIONS:-64}"
cores="${MIRRORHOP_BENCH_SERVER_CORES:-0-2}"
load_cores="${MIRRORHOP_BENCH_LOAD_CORES:-3-6}"
port="${MIRRORHOP_BENCH_PORT:-18800}"
nginx_port="${MIRRORHOP_BENCH_NGINX_PORT:-18801}"
here="$(cd "$(dirname "$0")" && pwd)"
server="$build/server/mirrorhop-server"
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "no nginx: run tools/install-deps.sh (it installs nginx-light)" >&2; exit 2; }
dir="$(mktemp -d "${TMPDIR:-/tmp}/mirrorhop-beside-nginx.XXXXXX")"
chmod 755 "$dir"
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }
count() { # a taskset list such as 0-2 or 0,4,5: how many cores
    local n=0 part
    for part in ${1//,/ }; do
        if [[ "$part" == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
    done
    echo "$n"
}
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

"$server" --db "$dir/players.db" --generate-players "$players" --countries 198 --seed 1 2>&1 | tail -1
mkdir -p "$dir/nginx/tmp"
cat >"$dir/nginx/nginx.conf" <<EOF
daemon off;
worker_processes $(count "$cores");
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    keepalive_requests 1000000000;
    client_body_temp_path $dir/nginx/tmp;
    server {
        listen 127.0.0.1:$nginx_port reuseport;
        location / { default_type text/plain; return 200 "OK"; }
    }
}
EOF

start() { # nginx | server
    if [ "$1" = nginx ]; then
        taskset -c "$cores" "$nginx" -p "$dir/nginx" -e "$dir/nginx/error.log" -c "$dir/nginx/nginx.conf" &
        pid=$!
        url="http://127.0.0.1:$nginx_port"
    else
        taskset -c "$cores" "$server" --db "$dir/players.db" --listen "127.0.0.1:$port" \
            --connections-per-address 0 2>>"$dir/server.log" &
        pid=$!
        url="http://127.0.0.1:$port"
    fi
    for _ in $(seq 600); do curl -sf "$url/health" >/dev/null && return; sleep 0.1; done
    echo "$1 did not start" >&2
    exit 1
}
stop() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
}
measure() { # LABEL URL [wrk options]
    local label="$1" target="$2"
    shift 2
    local out
    out="$(PLAYERS=$players taskset -c "$load_cores" wrk -t"$(count "$load_cores")" -c"$connections" \
        -d"${seconds}s" --latency "$@" "$target")"
    printf '%-34s %9.0f/s  p50 %-9s p99 %-9s %s\n' "$label" "$(echo "$out" | awk '/Requests\/sec/ {print $2}')" \
        "$(echo "$out" | awk '$1 == "50%" {print $2}')" "$(echo "$out" | awk '$1 == "99%" {print $2}')" \
        "$(echo "$out" | grep -E 'Socket errors|Non-2xx' | tr -s ' ' | tr '\n' ' ')"
}

echo "nginx and the server on cores $cores, wrk on $load_cores with $connections connections;" \
    "$rounds rounds of ${seconds} s; $players players"
for round in $(seq 1 "$rounds"); do
    # The order alternates, so that neither always runs first.
    if [ $((round % 2)) -eq 1 ]; then order="nginx server"; else order="server nginx"; fi
    echo "== round $round ($(load))"
    for who in $order; do
        start "$who"
        if [ "$who" = nginx ]; then
            measure "nginx return 200" "$url/"
        else
            measure "server /health" "$url/health"
            measure "server around-me" "$url" -s "$here/around_me.lua"
        fi
        stop
    done
done
load

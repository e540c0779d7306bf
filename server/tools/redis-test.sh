#!/usr/bin/env bash
# Throwaway Redis servers on loopback for the server's tests and benchmarks: one single server and a
# cluster of three masters, nothing kept on disk.
#   eval "$(server/tools/redis-test.sh start)"   # exports MIRRORHOP_TEST_REDIS and MIRRORHOP_TEST_REDIS_CLUSTER
#   server/tools/redis-test.sh stop
# MIRRORHOP_REDIS_DIR (default: MIRRORHOP_PG_DIR's path with "-redis" added, else
# /tmp/mirrorhop-redis-test) and MIRRORHOP_REDIS_PORT (default: the first of 63800, 63810, ... 63990 whose
# seven ports are free; the cluster takes the three ports after it and, for its bus, the three after those)
# let several runs coexist. Uses Debian's redis-server and redis-cli.
set -euo pipefail
dir="${MIRRORHOP_REDIS_DIR:-${MIRRORHOP_PG_DIR:-/tmp/mirrorhop}-redis}"
[ -n "${MIRRORHOP_REDIS_DIR:-}${MIRRORHOP_PG_DIR:-}" ] || dir=/tmp/mirrorhop-redis-test

in_use() { # PORT: something answers there
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
pick_port() {
    for base in $(seq 63800 10 63990); do
        local busy=0
        for p in $(seq "$base" "$((base + 6))"); do
            if in_use "$p"; then busy=1; break; fi
        done
        [ "$busy" -eq 0 ] && { echo "$base"; return 0; }
    done
    echo "no free ports for Redis between 63800 and 63996 (set MIRRORHOP_REDIS_PORT)" >&2
    return 1
}
if [ -n "${MIRRORHOP_REDIS_PORT:-}" ]; then
    port="$MIRRORHOP_REDIS_PORT"
elif [ "${1:-}" = stop ]; then
    port="$(cat "$dir/port" 2>/dev/null || echo none)"
else
    port=""
fi

start_one() { # PORT [extra options]
    local p="$1"
    shift
    mkdir -p "$dir/$p"
    redis-server --bind 127.0.0.1 --port "$p" --dir "$dir/$p" --daemonize yes --pidfile "$dir/$p/redis.pid" \
        --logfile "$dir/$p/redis.log" --save '' --appendonly no --protected-mode yes "$@" >/dev/null
}

wait_up() { # PORT
    for _ in $(seq 1 100); do
        redis-cli -p "$1" ping 2>/dev/null | grep -q PONG && return 0
        sleep 0.05
    done
    echo "redis on port $1 did not start: $(tail -5 "$dir/$1/redis.log" 2>/dev/null)" >&2
    return 1
}

case "${1:-}" in
start)
    command -v redis-server >/dev/null || { echo "no redis-server (install the redis-server package)" >&2; exit 1; }
    "$0" stop
    [ -n "$port" ] || port="$(pick_port)"
    cluster_ports=("$((port + 1))" "$((port + 2))" "$((port + 3))")
    mkdir -p "$dir"
    echo "$port" >"$dir/port"
    start_one "$port"
    for p in "${cluster_ports[@]}"; do
        start_one "$p" --cluster-enabled yes --cluster-config-file "$dir/$p/nodes.conf" --cluster-node-timeout 2000 \
            --cluster-port "$((p + 3))"
    done
    for p in "$port" "${cluster_ports[@]}"; do wait_up "$p"; done
    redis-cli --cluster create "${cluster_ports[@]/#/127.0.0.1:}" --cluster-replicas 0 --cluster-yes \
        >"$dir/cluster-create.log" 2>&1 || { cat "$dir/cluster-create.log" >&2; exit 1; }
    for _ in $(seq 1 100); do
        redis-cli -p "${cluster_ports[0]}" cluster info | grep -q 'cluster_state:ok' && break
        sleep 0.05
    done
    echo "export MIRRORHOP_TEST_REDIS='127.0.0.1:$port' MIRRORHOP_TEST_REDIS_CLUSTER='127.0.0.1:${cluster_ports[0]}'"
    ;;
stop)
    [ "$port" = none ] && { rm -rf "$dir"; exit 0; }
    cluster_ports=("$((port + 1))" "$((port + 2))" "$((port + 3))")
    for p in "$port" "${cluster_ports[@]}"; do
        if [ -f "$dir/$p/redis.pid" ]; then
            kill "$(cat "$dir/$p/redis.pid")" 2>/dev/null || true
        fi
    done
    for p in "$port" "${cluster_ports[@]}"; do
        for _ in $(seq 1 40); do
            [ -f "$dir/$p/redis.pid" ] && kill -0 "$(cat "$dir/$p/redis.pid" 2>/dev/null)" 2>/dev/null || break
            sleep 0.05
        done
    done
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac

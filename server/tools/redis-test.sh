#!/usr/bin/env bash
# Throwaway Redis servers on loopback for the server's tests and benchmarks: one single server and a
# cluster of three masters, nothing kept on disk.
#   eval "$(server/tools/redis-test.sh start)"   # exports MIRRORHOP_TEST_REDIS, MIRRORHOP_TEST_REDIS_CLUSTER,
#                                                #   MIRRORHOP_REDIS_DIR and MIRRORHOP_REDIS_PORT
#   server/tools/redis-test.sh stop               # the servers of MIRRORHOP_REDIS_DIR
# MIRRORHOP_REDIS_DIR is their folder (default: MIRRORHOP_PG_DIR's path with "-redis" added, else a fresh
# one under ${TMPDIR:-/tmp}); MIRRORHOP_REDIS_PORT the single server's port (default: the first of seven
# free ports in a row, drawn again when another process takes one first); the cluster takes the three
# ports after it and, for its bus, the three after those. So runs side by side never share a server or
# stop each other's. Uses Debian's redis-server and redis-cli.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="${MIRRORHOP_REDIS_DIR:-${MIRRORHOP_PG_DIR:+$MIRRORHOP_PG_DIR-redis}}"

# Says what failed, the end of its log and what to do, and exits 1.
fresh=0
fail() { # WHAT LOG
    {
        echo "Redis for the tests: $1"
        if [ -s "$2" ]; then echo "--- the end of $2:"; tail -n 20 "$2"; echo "---"; fi
        echo "To fix: check that redis-server and redis-cli work (apt-get install --reinstall redis-server" \
            "redis-tools); ./test --no-services leaves PostgreSQL and Redis out."
    } >&2
    # A folder made here goes with the servers in it; a given one stays for its owner's stop.
    if [ "$fresh" -eq 1 ]; then
        [ -f "$dir/port" ] && stop_all "$(cat "$dir/port")"
        rm -rf "$dir"
    fi
    exit 1
}
ports() { # BASE: the single server and the three masters
    echo "$1" "$(($1 + 1))" "$(($1 + 2))" "$(($1 + 3))"
}
start_one() { # PORT [extra options]
    local p="$1"
    shift
    mkdir -p "$dir/$p"
    : >"$dir/$p/redis.log"
    redis-server --bind 127.0.0.1 --port "$p" --dir "$dir/$p" --daemonize yes --pidfile "$dir/$p/redis.pid" \
        --logfile "$dir/$p/redis.log" --save '' --appendonly no --protected-mode yes "$@" >/dev/null
}
up() { # PORT: the server started there answers within five seconds (not another one on that port)
    local pid
    for _ in $(seq 1 100); do
        bind_failed "$1" && return 1
        pid="$(cat "$dir/$1/redis.pid" 2>/dev/null || true)"
        [ -n "$pid" ] && redis-cli -p "$1" info server 2>/dev/null | tr -d '\r' | grep -qx "process_id:$pid" && return 0
        sleep 0.05
    done
    return 1
}
stop_all() { # BASE
    local p pid
    for p in $(ports "$1"); do
        pid="$(cat "$dir/$p/redis.pid" 2>/dev/null || true)"
        [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    done
    for p in $(ports "$1"); do
        for _ in $(seq 1 40); do
            pid="$(cat "$dir/$p/redis.pid" 2>/dev/null || true)"
            [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        rm -rf "${dir:?}/$p"
    done
}
bind_failed() { # PORT
    grep -qi 'address already in use\|could not create server tcp' "$dir/$1/redis.log" 2>/dev/null
}

case "${1:-}" in
start)
    command -v redis-server >/dev/null && command -v redis-cli >/dev/null ||
        fail "no redis-server or redis-cli (install the redis-server package)" /dev/null
    if [ -z "$dir" ]; then
        dir="$(mktemp -d "${TMPDIR:-/tmp}/mirrorhop-redis.XXXXXX")"
        fresh=1
    else
        [ -f "$dir/port" ] && stop_all "$(cat "$dir/port")"
    fi
    mkdir -p "$dir"
    # Free ports can be taken by someone else before the servers bind them: then others.
    for attempt in 1 2 3 4 5; do
        port="${MIRRORHOP_REDIS_PORT:-$("$here/../../tools/free-port.sh" 7)}"
        echo "$port" >"$dir/port"
        read -r single c1 c2 c3 <<<"$(ports "$port")"
        start_one "$single"
        for p in "$c1" "$c2" "$c3"; do
            start_one "$p" --cluster-enabled yes --cluster-config-file "$dir/$p/nodes.conf" --cluster-node-timeout 2000 \
                --cluster-port "$((p + 3))"
        done
        bad=""
        for p in "$single" "$c1" "$c2" "$c3"; do up "$p" || { bad="$p"; break; }; done
        [ -n "$bad" ] || break
        retry=0
        [ -n "${MIRRORHOP_REDIS_PORT:-}" ] || [ "$attempt" -eq 5 ] || ! bind_failed "$bad" || retry=1
        cp "$dir/$bad/redis.log" "$dir/failed.log" 2>/dev/null || true
        stop_all "$port"
        [ "$retry" -eq 1 ] || fail "redis-server on port $bad did not start" "$dir/failed.log"
    done
    timeout 60 redis-cli --cluster create "127.0.0.1:$c1" "127.0.0.1:$c2" "127.0.0.1:$c3" --cluster-replicas 0 \
        --cluster-yes >"$dir/cluster-create.log" 2>&1 ||
        fail "redis-cli --cluster create on ports $c1-$c3 failed" "$dir/cluster-create.log"
    ok=0
    for _ in $(seq 1 200); do
        redis-cli -p "$c1" cluster info 2>/dev/null | grep -q 'cluster_state:ok' && { ok=1; break; }
        sleep 0.05
    done
    [ "$ok" -eq 1 ] || fail "the cluster on ports $c1-$c3 did not become ready within 10 s" "$dir/$c1/redis.log"
    echo "export MIRRORHOP_TEST_REDIS='127.0.0.1:$single' MIRRORHOP_TEST_REDIS_CLUSTER='127.0.0.1:$c1'" \
        "MIRRORHOP_REDIS_DIR='$dir' MIRRORHOP_REDIS_PORT='$single'"
    ;;
stop)
    [ -n "$dir" ] || { echo "$0 stop: set MIRRORHOP_REDIS_DIR to the folder that start printed" >&2; exit 2; }
    [ -f "$dir/port" ] && stop_all "$(cat "$dir/port")"
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac

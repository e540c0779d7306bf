#!/usr/bin/env bash
# The boards in Redis, side by side in one sitting: 1, 2 and 4 server processes on one Redis and one
# PostgreSQL (fsync on, so score updates are durable), with and without 10% score updates, beside one
# process with its in-memory index on the same PostgreSQL and Redis's own ZREVRANK + ZREVRANGE; and the
# time to rebuild the boards from PostgreSQL. The machine's load is printed with every figure.
#   server/bench/redis-bench.sh BUILD_DIR [PLAYERS]
#   MIRRORHOP_BENCH_SECONDS (default 10) sets each wrk run; MIRRORHOP_BENCH_DIR (default /tmp/mirrorhop-bench-redis)
#   holds the PostgreSQL cluster (the players are generated anew each run, and all is removed at the end);
#   MIRRORHOP_BENCH_PG_PORT (default 54337) and MIRRORHOP_BENCH_REDIS_PORT (default 63820) its ports;
#   MIRRORHOP_BENCH_THREADS (default 8) the HTTP threads of each server process.
# Every server and wrk stays on 127.0.0.1; wrk gets 64 connections in all, split over the processes.
set -euo pipefail
build="$(cd "${1:?build folder, e.g. build/dev}" && pwd)"
players="${2:-1000000}"
seconds="${MIRRORHOP_BENCH_SECONDS:-10}"
dir="${MIRRORHOP_BENCH_DIR:-/tmp/mirrorhop-bench-redis}"
pg_port="${MIRRORHOP_BENCH_PG_PORT:-54337}"
redis_port="${MIRRORHOP_BENCH_REDIS_PORT:-63820}"
here="$(cd "$(dirname "$0")" && pwd)"
server="$build/server/mirrorhop-server"
mkdir -p "$dir"
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }

eval "$(MIRRORHOP_PG_DIR="$dir/pg" MIRRORHOP_PG_PORT="$pg_port" MIRRORHOP_PG_FSYNC=on "$here/../tools/pg-test-cluster.sh" start)"
pg="$MIRRORHOP_TEST_PG"
redis-server --bind 127.0.0.1 --port "$redis_port" --save '' --appendonly no --daemonize yes \
    --pidfile "$dir/redis.pid" --logfile "$dir/redis.log" --dir "$dir" >/dev/null
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    kill "$(cat "$dir/redis.pid" 2>/dev/null)" 2>/dev/null || true
    MIRRORHOP_PG_DIR="$dir/pg" MIRRORHOP_PG_PORT="$pg_port" "$here/../tools/pg-test-cluster.sh" stop
}
trap cleanup EXIT
for _ in $(seq 100); do redis-cli -p "$redis_port" ping 2>/dev/null | grep -q PONG && break; sleep 0.05; done

have="$(psql "$pg" -Atc "SELECT count(*) FROM players" 2>/dev/null || echo 0)"
if [ "$have" != "$players" ]; then
    psql "$pg" -qc "DROP TABLE IF EXISTS players" 2>/dev/null || true
    "$server" --postgres "$pg" --generate-players "$players" --countries 198 --seed 1
fi

start_servers() { # COUNT EXTRA-OPTIONS...
    local n="$1"
    shift
    pids=()
    ports=()
    for i in $(seq 1 "$n"); do
        local port=$((18700 + i))
        "$server" --postgres "$pg" --listen "127.0.0.1:$port" --threads "${MIRRORHOP_BENCH_THREADS:-8}" --connections-per-address 0 "$@" \
            2>>"$dir/servers.log" &
        pids+=($!)
        ports+=("$port")
        # One at a time, so that the first one's rebuild (when needed) is not waited out by the others.
        for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
    done
}
stop_servers() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
# wrk on every server at once, 64 connections in all; prints the total rate and each run's p50 / p99.
measure() { # LABEL SHARE
    local label="$1" share="$2" n="${#ports[@]}" out=()
    local c=$((64 / n)) t=$((4 / n > 0 ? 4 / n : 1))
    echo "== $label, $players players, score updates: $share, $n process(es), wrk -t$t -c$c each"
    load
    for i in "${!ports[@]}"; do
        PLAYERS=$players UPDATE_SHARE=$share wrk -t"$t" -c"$c" -d"${seconds}s" --latency -s "$here/around_me.lua" \
            "http://127.0.0.1:${ports[$i]}" >"$dir/wrk-$i.txt" &
        out+=($!)
    done
    for p in "${out[@]}"; do wait "$p"; done
    awk '/Requests\/sec/ {sum += $2} END {printf "total requests/s: %.0f\n", sum}' "$dir"/wrk-*.txt
    for i in "${!ports[@]}"; do
        echo "  process $((i + 1)): $(grep -E '^ +(50|99)%' "$dir/wrk-$i.txt" | awk '{printf "p%s %s  ", $1, $2}')$(grep -E 'Socket errors|Non-2xx' "$dir/wrk-$i.txt" | tr -s ' ' | tr '\n' ' ')"
    done
    rm -f "$dir"/wrk-*.txt
    load
}

echo "== rebuild of the Redis boards from PostgreSQL"
redis-cli -p "$redis_port" flushall >/dev/null
load
start_servers 1 --redis "127.0.0.1:$redis_port"
grep "Redis boards rebuilt" "$dir/servers.log" | tail -1
redis-cli -p "$redis_port" info memory | grep -E "^used_memory_human"
load
for n in 1 2 4; do
    [ "$n" -gt 1 ] && start_servers "$n" --redis "127.0.0.1:$redis_port"
    for share in 0 0.1; do measure "on Redis" "$share"; done
    stop_servers
done
start_servers 1
for share in 0 0.1; do measure "in-memory index, one process" "$share"; done
stop_servers
echo "== Redis's own ZREVRANK + ZREVRANGE on the world board"
load
"$build/server/bench/mirrorhop_redis_rank_bench" 127.0.0.1 "$redis_port" "{mh:w}:keys" "$players" "$seconds" 64
load
echo "== Redis's own time per call over the whole sitting (what bounds a shared Redis, whatever the load)"
redis-cli -p "$redis_port" info commandstats | grep -E "cmdstat_(evalsha|zrevrank|zrevrange):" | cut -d, -f1-3

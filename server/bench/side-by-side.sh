#!/usr/bin/env bash
# Around-me on one set of players, side by side in one sitting: this server over HTTP, Redis by hand and
# PostgreSQL keyset queries, each answering the same work (the player's place, the 20 rows around it with
# names, countries and social ids, and their competition positions) to the same load generator
# (bench/side_by_side.cpp: the same connections, one reply after the other). The players are generated once
# into PostgreSQL; the server loads them from there and Redis is filled from there.
#   server/bench/side-by-side.sh BUILD_DIR [PLAYERS]
# Each contender (the server, Redis, PostgreSQL) runs on MIRRORHOP_BENCH_SERVER_CORES (default 0-2), the
# load generator on MIRRORHOP_BENCH_LOAD_CORES (default 6-8); MIRRORHOP_BENCH_ROUNDS (default 3) rounds
# with the order of the contenders turning, MIRRORHOP_BENCH_SECONDS (default 10) a figure,
# MIRRORHOP_BENCH_CONNECTIONS (default 64). MIRRORHOP_BENCH_DIR (default /tmp/mirrorhop-side-$USER) holds
# PostgreSQL and Redis, removed at the end; MIRRORHOP_BENCH_PG_PORT (default 54346),
# MIRRORHOP_BENCH_REDIS_PORT (default 63880) and MIRRORHOP_BENCH_PORT (the server's, default 19700) place
# them. The machine's load is printed with every figure.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
players="${2:-1000000}"
seconds="${MIRRORHOP_BENCH_SECONDS:-10}"
rounds="${MIRRORHOP_BENCH_ROUNDS:-3}"
connections="${MIRRORHOP_BENCH_CONNECTIONS:-64}"
contender_cores="${MIRRORHOP_BENCH_SERVER_CORES:-0-2}"
load_cores="${MIRRORHOP_BENCH_LOAD_CORES:-6-8}"
dir="${MIRRORHOP_BENCH_DIR:-/tmp/mirrorhop-side-${USER:-$(id -un)}}"
pg_port="${MIRRORHOP_BENCH_PG_PORT:-54346}"
redis_port="${MIRRORHOP_BENCH_REDIS_PORT:-63880}"
port="${MIRRORHOP_BENCH_PORT:-19700}"
here="$(cd "$(dirname "$0")" && pwd)"
server="$build/server/mirrorhop-server"
tool="$build/server/bench/mirrorhop_side_by_side"
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }
mkdir -p "$dir"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    redis-cli -p "$redis_port" shutdown nosave >/dev/null 2>&1 || true
    MIRRORHOP_PG_DIR="$dir/pg" MIRRORHOP_PG_PORT="$pg_port" "$here/../tools/pg-test-cluster.sh" stop >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT

# PostgreSQL and Redis on the contenders' cores (their children inherit the mask).
MIRRORHOP_PG_DIR="$dir/pg" MIRRORHOP_PG_PORT="$pg_port" taskset -c "$contender_cores" \
    "$here/../tools/pg-test-cluster.sh" start >/dev/null
pg="host=127.0.0.1 port=$pg_port user=postgres dbname=postgres"
"$server" --postgres "$pg" --generate-players "$players" --countries 198 --seed 1
psql "$pg" -qc "VACUUM ANALYZE players" >/dev/null
mkdir -p "$dir/redis"
taskset -c "$contender_cores" redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$dir/redis" --save '' \
    --appendonly no --daemonize yes --logfile "$dir/redis/redis.log" >/dev/null
for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.1; done
"$tool" load-redis 127.0.0.1 "$redis_port" "$pg"

run() { # CONTENDER
    case "$1" in
    server)
        taskset -c "$contender_cores" "$server" --postgres "$pg" --listen "127.0.0.1:$port" --threads 3 \
            --connections-per-address 0 2>>"$dir/server.log" &
        pid=$!
        for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
        load
        taskset -c "$load_cores" "$tool" server 127.0.0.1 "$port" "$players" "$connections" "$seconds"
        load
        kill -TERM "$pid"
        wait "$pid" || true
        pid=""
        ;;
    redis)
        load
        taskset -c "$load_cores" "$tool" redis 127.0.0.1 "$redis_port" "$players" "$connections" "$seconds"
        load
        ;;
    postgres)
        load
        taskset -c "$load_cores" "$tool" postgres "$pg" "$players" "$connections" "$seconds"
        load
        ;;
    esac
}
echo "contenders on cores $contender_cores, load generator on $load_cores, $connections connections, $rounds rounds of ${seconds} s"
contenders=(server redis postgres)
for round in $(seq 1 "$rounds"); do
    for k in 0 1 2; do
        c="${contenders[$(((round - 1 + k) % 3))]}"
        echo "== round $round: $c"
        run "$c"
    done
done

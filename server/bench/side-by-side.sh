#!/usr/bin/env bash
# Around-me on one set of generated players, side by side in one sitting: this server over HTTP (wrk), Redis
# (a sorted set: ZREVRANK + ZREVRANGE, unpipelined) and PostgreSQL (keyset queries), each with 64
# connections. Redis and PostgreSQL are Debian's, started here on loopback in folders of their own and
# stopped at the end.
#   server/bench/side-by-side.sh BUILD_DIR [PLAYERS]
# MIRRORHOP_BENCH_REDIS_PORT (default 63880), MIRRORHOP_BENCH_PG_PORT (default 54346) and
# MIRRORHOP_BENCH_PG_DIR (default /tmp/mirrorhop-bench-pg) place the two services; MIRRORHOP_BENCH_SECONDS
# sets each load's duration. The machine's load is printed with every figure.
set -euo pipefail
build="${1:?build folder}"
players="${2:-1000000}"
redis_port="${MIRRORHOP_BENCH_REDIS_PORT:-63880}"
pg_port="${MIRRORHOP_BENCH_PG_PORT:-54346}"
pg_dir="${MIRRORHOP_BENCH_PG_DIR:-/tmp/mirrorhop-bench-pg}"
tool="$build/server/bench/mirrorhop_side_by_side"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=common.sh
source "$here/common.sh"

redis_dir="$(mktemp -d)"
cleanup() {
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
    redis-cli -p "$redis_port" shutdown nosave >/dev/null 2>&1 || true
    MIRRORHOP_PG_DIR="$pg_dir" MIRRORHOP_PG_PORT="$pg_port" "$here/../tools/pg-test-cluster.sh" stop >/dev/null 2>&1 || true
    rm -rf "$redis_dir" "${work:-}" "${work:-}-wal" "${work:-}-shm"
}
trap cleanup EXIT

echo "== this server: $players players, around-me over HTTP (wrk -t4 -c64, 8 server threads, SQLite)"
work="$dir/side-$$.db"
cp "$db" "$work"
port=$((19700 + $$ % 800))
"$server" --db "$work" --listen 127.0.0.1:$port --threads 8 --connections-per-address 0 2>/dev/null &
pid=$!
for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
load
PLAYERS=$players UPDATE_SHARE=0 wrk -t4 -c64 -d"${seconds}s" --latency -s "$here/around_me.lua" \
    "http://127.0.0.1:$port" | grep -E "Requests/sec|50%|90%|99%|Socket errors"
load
kill -TERM $pid
wait $pid || true
pid=""

echo "== Redis $(redis-server --version | grep -o 'v=[0-9.]*'): the same number of players in one sorted set"
redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$redis_dir" --save '' --appendonly no --daemonize yes \
    --logfile "$redis_dir/redis.log" >/dev/null
for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.1; done
load
"$tool" redis 127.0.0.1 "$redis_port" "$players" 64 "$seconds" --load
load

echo "== PostgreSQL 15 (throwaway cluster on loopback): the same players through --generate-players"
eval "$(MIRRORHOP_PG_DIR="$pg_dir" MIRRORHOP_PG_PORT="$pg_port" "$here/../tools/pg-test-cluster.sh" start)"
conninfo="$MIRRORHOP_TEST_PG"
have="$(psql "$conninfo" -Atc "SELECT count(*) FROM players" 2>/dev/null || echo 0)"
if [ "$have" != "$players" ]; then
    psql "$conninfo" -qc "DROP TABLE IF EXISTS players CASCADE" >/dev/null 2>&1 || true
    "$server" --postgres "$conninfo" --generate-players "$players" --countries 198 --seed 1
    psql "$conninfo" -qc "VACUUM ANALYZE players" >/dev/null
fi
load
"$tool" postgres "$conninfo" "$players" 64 "$seconds"
load

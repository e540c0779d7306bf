#!/usr/bin/env bash
# Measures the leaderboard side by side on one data set: in-process (Google Benchmark) and over HTTP (wrk).
#   server/bench/run-benchmarks.sh BUILD_DIR [PLAYERS]     (default 1000000 players in 198 countries)
# Data sets are cached in $MIRRORHOP_BENCH_DIR (default /tmp/mirrorhop-bench). Traffic stays on 127.0.0.1.
set -euo pipefail
build="${1:?build folder, e.g. build-server}"
players="${2:-1000000}"
dir="${MIRRORHOP_BENCH_DIR:-/tmp/mirrorhop-bench}"
server="$build/server/mirrorhop-server"
mkdir -p "$dir"
db="$dir/players-$players.db"
if [ ! -f "$db" ]; then
    "$server" --db "$db.tmp" --generate-players "$players" --countries 198 --seed 1
    mv "$db.tmp" "$db"
fi

MIRRORHOP_BENCH_DB="$db" "$build/server/bench/mirrorhop_server_bench" --benchmark_counters_tabular=true "${@:3}"

# Over HTTP: 8 server threads, wrk on the same machine.
work="$dir/work-$players.db"
cp "$db" "$work"
port=18099
"$server" --db "$work" --listen 127.0.0.1:$port --threads 8 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$work" "$work-wal" "$work-shm"' EXIT
for _ in $(seq 200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
here="$(cd "$(dirname "$0")" && pwd)"
for share in 0 0.1; do
    echo "== around-me over HTTP, score updates: $share"
    PLAYERS=$players UPDATE_SHARE=$share wrk -t4 -c64 -d15s --latency -s "$here/around_me.lua" "http://127.0.0.1:$port"
done
kill -TERM $pid
wait $pid || true

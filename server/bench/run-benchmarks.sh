#!/usr/bin/env bash
# Measures the leaderboard side by side on one data set: in-process (Google Benchmark) and over HTTP (wrk),
# printing the machine's load with every figure. This is the script behind the README's table.
#   server/bench/run-benchmarks.sh BUILD_DIR [PLAYERS] [extra Google Benchmark options]
#   MIRRORHOP_BENCH_HTTP_ONLY=1 skips the in-process figures; MIRRORHOP_BENCH_SECONDS sets wrk's duration;
#   MIRRORHOP_BENCH_SERVER_ARGS adds options to the server (e.g. "--synchronous normal").
# Data sets are cached in $MIRRORHOP_BENCH_DIR (default /tmp/mirrorhop-bench) and only ever copied.
# Traffic stays on 127.0.0.1.
set -euo pipefail
build="${1:?build folder, e.g. build-server}"
players="${2:-1000000}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=common.sh
source "$here/common.sh"

if [ -z "${MIRRORHOP_BENCH_HTTP_ONLY:-}" ]; then
    load
    # The in-process figures open the store for writing (its log and index files): on a copy as well.
    cp "$db" "$dir/inproc-$$.db"
    MIRRORHOP_BENCH_DB="$dir/inproc-$$.db" "$build/server/bench/mirrorhop_server_bench" --benchmark_counters_tabular=true "${@:3}"
    rm -f "$dir/inproc-$$.db" "$dir/inproc-$$.db-wal" "$dir/inproc-$$.db-shm"
    load
fi

# Over HTTP: 8 server threads, wrk -t4 -c64 on the same machine, on a copy of the data set.
work="$dir/work-$$.db"
cp "$db" "$work"
port=$((18100 + $$ % 800))
# shellcheck disable=SC2086 # the extra options are meant to be split into words
"$server" --db "$work" --listen 127.0.0.1:$port --threads 8 --connections-per-address 0 ${MIRRORHOP_BENCH_SERVER_ARGS:-} &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$work" "$work-wal" "$work-shm"' EXIT
for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
for share in 0 0.1; do
    echo "== $players players, around-me over HTTP, score updates: $share ${MIRRORHOP_BENCH_SERVER_ARGS:-}"
    load
    PLAYERS=$players UPDATE_SHARE=$share wrk -t4 -c64 -d"${seconds}s" --latency -s "$here/around_me.lua" \
        "http://127.0.0.1:$port" | grep -E "Requests/sec|50%|75%|90%|99%|Socket errors|Non-2xx"
    load
done
kill -TERM $pid
wait $pid || true

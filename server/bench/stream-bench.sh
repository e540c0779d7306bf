#!/usr/bin/env bash
# Several server processes on one PostgreSQL (fsync on: a score update is answered once durable), each
# with the boards in its own memory and fed by the store's change stream, beside one process alone on the
# same store and the same cores; with and without 10% score updates, and how fast a change through one
# process shows on the others. Alternating rounds (three by default), the machine's load beside each figure.
#   server/bench/stream-bench.sh BUILD_DIR [PLAYERS]
# The servers, PostgreSQL and the load generator (wrk, the same for every contender; beside it with updates,
# the freshness probe and a connection a process that only reads, for the reads' own percentiles) run pinned to disjoint cores:
#   MIRRORHOP_BENCH_SERVER_CORES (default 0-2), MIRRORHOP_BENCH_PG_CORES (default 3-5),
#   MIRRORHOP_BENCH_LOAD_CORES (default 6-8)
# MIRRORHOP_BENCH_ROUNDS (default 3), MIRRORHOP_BENCH_SECONDS (default 10), MIRRORHOP_BENCH_PROCESSES
# (default 4), MIRRORHOP_BENCH_CONNECTIONS (default 64 in all), MIRRORHOP_BENCH_DIR (default
# /tmp/mirrorhop-bench-stream-$USER: the PostgreSQL cluster with the generated players, removed at the end),
# MIRRORHOP_BENCH_PG_PORT (default 54337) and MIRRORHOP_BENCH_PORT (the first server's port, default 18700).
# MIRRORHOP_BENCH_SHARES (default "0 0.1": the shares of score updates measured) and
# MIRRORHOP_BENCH_COUNTS (default "1 PROCESSES": the contenders) pick a part of the table;
# MIRRORHOP_BENCH_KEEP=1 leaves the cluster running for the next run (stop it with pg-test-cluster.sh stop).
set -euo pipefail
build="$(cd "${1:?build folder, e.g. build/test}" && pwd)"
players="${2:-1000000}"
seconds="${MIRRORHOP_BENCH_SECONDS:-10}"
rounds="${MIRRORHOP_BENCH_ROUNDS:-3}"
processes="${MIRRORHOP_BENCH_PROCESSES:-4}"
connections="${MIRRORHOP_BENCH_CONNECTIONS:-64}"
server_cores="${MIRRORHOP_BENCH_SERVER_CORES:-0-2}"
pg_cores="${MIRRORHOP_BENCH_PG_CORES:-3-5}"
load_cores="${MIRRORHOP_BENCH_LOAD_CORES:-6-8}"
dir="${MIRRORHOP_BENCH_DIR:-/tmp/mirrorhop-bench-stream-${USER:-$(id -un)}}"
pg_port="${MIRRORHOP_BENCH_PG_PORT:-54337}"
base_port="${MIRRORHOP_BENCH_PORT:-18700}"
shares="${MIRRORHOP_BENCH_SHARES:-0 0.1}"
counts="${MIRRORHOP_BENCH_COUNTS:-1 $processes}"
here="$(cd "$(dirname "$0")" && pwd)"
server="$build/server/mirrorhop-server"
probe="$build/server/bench/mirrorhop_freshness"
reads="$build/server/bench/mirrorhop_side_by_side"
mkdir -p "$dir"
cores_in() { # a taskset list such as 0-2 or 0,4,5: how many cores
    local n=0 part
    for part in ${1//,/ }; do
        if [[ "$part" == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
    done
    echo "$n"
}
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }

# PostgreSQL on its own cores (pg_ctl's children inherit the mask).
if [ ! -f "$dir/pg/data/PG_VERSION" ] || ! psql "host=127.0.0.1 port=$pg_port user=postgres dbname=postgres" -Atc "SELECT 1" >/dev/null 2>&1; then
    MIRRORHOP_PG_DIR="$dir/pg" MIRRORHOP_PG_PORT="$pg_port" MIRRORHOP_PG_FSYNC=on \
        taskset -c "$pg_cores" "$here/../tools/pg-test-cluster.sh" start >/dev/null
fi
pg="host=127.0.0.1 port=$pg_port user=postgres dbname=postgres"
pids=()
ports=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ "${MIRRORHOP_BENCH_KEEP:-0}" = 1 ] && return
    MIRRORHOP_PG_DIR="$dir/pg" MIRRORHOP_PG_PORT="$pg_port" "$here/../tools/pg-test-cluster.sh" stop
}
trap cleanup EXIT
have="$(psql "$pg" -Atc "SELECT count(*) FROM players" 2>/dev/null || echo 0)"
if [ "$have" != "$players" ]; then
    psql "$pg" -qc "DROP TABLE IF EXISTS players, removed_players, store_identity" 2>/dev/null || true
    "$server" --postgres "$pg" --generate-players "$players" --countries 198 --seed 1
    psql "$pg" -qc "VACUUM ANALYZE players" >/dev/null
fi

start_servers() { # COUNT
    local n="$1" threads
    threads=$(( $(cores_in "$server_cores") / n ))
    [ "$threads" -ge 1 ] || threads=1
    pids=()
    ports=()
    for i in $(seq 1 "$n"); do
        local port=$((base_port + i - 1))
        taskset -c "$server_cores" "$server" --postgres "$pg" --listen "127.0.0.1:$port" --threads "$threads" \
            --connections-per-address 0 2>>"$dir/servers.log" &
        pids+=($!)
        ports+=("$port")
    done
    for port in "${ports[@]}"; do
        for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
    done
    grep "players loaded" "$dir/servers.log" | tail -1
}
stop_servers() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
# wrk on every process at once, the connections split evenly; the total rate, the worst process's
# p50 / p99, and with updates the freshness probe beside the load.
measure() { # LABEL SHARE
    local label="$1" share="$2" n="${#ports[@]}" out=()
    local c=$((connections / n)) t
    t=$(( $(cores_in "$load_cores") / n ))
    [ "$t" -ge 1 ] || t=1
    echo "== $label, $players players, score updates: $share, $n process(es), wrk -t$t -c$c each on cores $load_cores"
    load
    for i in "${!ports[@]}"; do
        PLAYERS=$players UPDATE_SHARE=$share taskset -c "$load_cores" wrk -t"$t" -c"$c" -d"${seconds}s" --latency \
            -s "$here/around_me.lua" "http://127.0.0.1:${ports[$i]}" >"$dir/wrk-$i.txt" &
        out+=($!)
    done
    if [ "$n" -gt 1 ] && [ "$share" != 0 ]; then
        taskset -c "$load_cores" "$probe" 10000000000000 "$((seconds - 1))" "${ports[@]}" &
        out+=($!)
    fi
    # wrk's percentiles mix the reads with the updates, which wait for their commit: beside the load, one
    # more connection on each process asks around-me only, and its percentiles are the reads'.
    if [ "$share" != 0 ]; then
        for i in "${!ports[@]}"; do
            taskset -c "$load_cores" "$reads" server 127.0.0.1 "${ports[$i]}" "$players" 1 "$seconds" \
                >"$dir/reads-$i.txt" &
            out+=($!)
        done
    fi
    for p in "${out[@]}"; do wait "$p"; done
    awk '/Requests\/sec/ {sum += $2} END {printf "total requests/s: %.0f\n", sum}' "$dir"/wrk-*.txt
    for i in "${!ports[@]}"; do
        echo "  process $((i + 1)): $(grep -E '^ +(50|99)%' "$dir/wrk-$i.txt" | awk '{printf "p%s %s  ", $1, $2}')$(grep -E 'Socket errors|Non-2xx' "$dir/wrk-$i.txt" | tr -s ' ' | tr '\n' ' ')"
    done
    for f in "$dir"/reads-*.txt; do
        [ -f "$f" ] && echo "  reads alone beside it, $(sed 's/^server: //' "$f")"
    done
    rm -f "$dir"/wrk-*.txt "$dir"/reads-*.txt
    load
}

echo "servers on cores $server_cores, PostgreSQL on $pg_cores, load generator on $load_cores; $rounds rounds of ${seconds} s"
for round in $(seq 1 "$rounds"); do
    # The order alternates, so that neither contender always runs first (warm caches, a quieter machine).
    order="$counts"
    [ $((round % 2)) -eq 1 ] || order="$(echo "$counts" | tr ' ' '\n' | tac | tr '\n' ' ')"
    for n in $order; do
        start_servers "$n"
        label="$n processes on the change stream"
        [ "$n" -eq 1 ] && label="one process"
        for share in $shares; do measure "round $round: $label" "$share"; done
        stop_servers
    done
done
grep -E "change stream:|best-score writer:" "$dir/servers.log" | tail -"$((2 * processes))"

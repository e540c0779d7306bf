#!/usr/bin/env bash
# /health and around-me beside a crowd of idle keep-alive connections (by hand: needs root or a high hard
# limit for `ulimit -n`). The server gets an open-file limit of $SERVER_FILES (default 120000); the crowd
# ($CONNECTIONS, default 50000, from $ADDRESSES loopback addresses, default 1000) is held by idle_crowd.py.
#   server/bench/idle-crowd.sh BUILD_DIR [PLAYERS]
# Cores: server $SERVER_CORES (default 4-6), wrk $LOAD_CORES (7-8), the crowd $CROWD_CORES (9).
set -euo pipefail
build="${1:?build folder}"
players="${2:-1000000}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=common.sh
source "$here/common.sh"
connections="${CONNECTIONS:-50000}"
addresses="${ADDRESSES:-1000}"
port=$((19500 + $$ % 200))
work="$dir/crowd-$$.db"
cp "$db" "$work"
ulimit -n "${SERVER_FILES:-120000}" 2>/dev/null ||
    echo "note: ulimit -n stays at $(ulimit -n) (the hard limit); the server's cap follows it"
taskset -c "${SERVER_CORES:-4-6}" "$server" --db "$work" --listen 127.0.0.1:$port 2>"$dir/crowd-server-$$.log" &
pid=$!
crowd=""
# shellcheck disable=SC2086
trap 'kill $pid $crowd 2>/dev/null || true; rm -f "$work" "$work-wal" "$work-shm"' EXIT
for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
measure() {
    for what in health around; do
        if [ $what = health ]; then
            out=$(taskset -c "${LOAD_CORES:-7-8}" wrk -t2 -c32 -d"${seconds}s" --latency "http://127.0.0.1:$port/health")
        else
            out=$(PLAYERS=$players taskset -c "${LOAD_CORES:-7-8}" wrk -t2 -c32 -d"${seconds}s" --latency \
                -s "$here/around_me.lua" "http://127.0.0.1:$port")
        fi
        echo "  $what: $(echo "$out" | awk '/Requests\/sec/ {r=$2} / 99%/ {p=$2} /Socket errors/ {e=$0} END {print r " req/s, p99 " p " " e}') (load $(cut -d' ' -f1 /proc/loadavg))"
    done
}
echo "== without the crowd"
measure
echo "== beside $connections idle connections from $addresses addresses"
# In parts of at most 15,000 connections, each within one process's open-file limit.
part=$(( connections < 15000 ? connections : 15000 ))
parts=$(( (connections + part - 1) / part ))
for p in $(seq "$parts"); do
    size=$(( p < parts ? part : connections - (parts - 1) * part ))
    taskset -c "${CROWD_CORES:-9}" python3 "$here/idle_crowd.py" "$port" "$size" "$addresses" \
        $((3 * seconds + 40)) >"$dir/crowd-$$-$p.txt" &
    crowd="$crowd $!"
done
sleep 30
crowdLine() { for p in $(seq "$parts"); do echo "  crowd part $p: $(tail -1 "$dir/crowd-$$-$p.txt")"; done; }
crowdLine
measure
crowdLine
# shellcheck disable=SC2086
kill $crowd 2>/dev/null || true
# shellcheck disable=SC2086
wait $crowd 2>/dev/null || true
kill -TERM $pid
wait $pid || true
grep -E "listening|connections closed" "$dir/crowd-server-$$.log" | sed 's/.*mirrorhop-server: /  server: /'
rm -f "$dir/crowd-server-$$.log" "$dir"/crowd-$$-*.txt

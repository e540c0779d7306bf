#!/usr/bin/env bash
# Around-me over HTTP beside other traffic, each load measured on its own (wrk per load, at the same time):
#   1. around-me alone, then beside a 32-connection sign-in flood (one valid account, each sign-in from an
#      address of its own through --trust-forwarded-for, so that the per-address pace does not hide the
#      hashing);
#   2. around-me reads beside best-score writes, reads and writes apart (the writes' p99 is bounded below by
#      one fsync; they stay durable: --synchronous full).
#   server/bench/flood-and-writes.sh BUILD_DIR [PLAYERS]
# Data sets are cached in $MIRRORHOP_BENCH_DIR (default /tmp/mirrorhop-bench) and only ever copied.
# MIRRORHOP_BENCH_SECONDS sets each load's duration. Traffic stays on 127.0.0.1; the machine's load is printed
# with every figure.
set -euo pipefail
build="${1:?build folder}"
players="${2:-1000000}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=common.sh
source "$here/common.sh"
figures() { grep -E "Requests/sec|50%|90%|99%|Socket errors|Non-2xx"; }
work="$dir/work-$$.db"
cp "$db" "$work"
port=$((18900 + $$ % 800))
"$server" --db "$work" --listen 127.0.0.1:$port --threads 8 --trust-forwarded-for 2>"$dir/server-$$.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$work" "$work-wal" "$work-shm"' EXIT
for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
curl -sf -H "X-Forwarded-For: 192.0.2.1" -d "id=99000000000001&player1=flood&country=NULL&fbID=NULL&pwd=0123456789abcdef0123456789abcdef" \
    "http://127.0.0.1:$port/createUser.php" >/dev/null
around() { PLAYERS=$players UPDATE_SHARE=0 wrk -t4 -c64 -d"${seconds}s" --latency -s "$here/around_me.lua" "http://127.0.0.1:$port"; }

echo "== $players players: around-me alone (wrk -t4 -c64, 8 server threads)"
load; around | figures; load
echo "== around-me beside a 32-connection sign-in flood"
load
wrk -t2 -c32 -d"$((seconds + 2))s" --latency -s "$here/sign_in.lua" "http://127.0.0.1:$port" >"$dir/flood-$$.txt" &
flood=$!
sleep 1
around | figures
wait $flood
echo "-- the flood itself (answers: sign-ins, and e3 at once when the hashing queue is full)"
figures <"$dir/flood-$$.txt"
load
echo "== around-me reads (wrk -t4 -c56) beside best-score writes (wrk -t1 -c8), durable, each apart"
load
PLAYERS=$players wrk -t1 -c8 -d"$((seconds + 2))s" --latency -s "$here/writes.lua" "http://127.0.0.1:$port" >"$dir/writes-$$.txt" &
writes=$!
sleep 1
PLAYERS=$players UPDATE_SHARE=0 wrk -t4 -c56 -d"${seconds}s" --latency -s "$here/around_me.lua" "http://127.0.0.1:$port" | figures
wait $writes
echo "-- the writes"
figures <"$dir/writes-$$.txt"
load
rm -f "$dir/flood-$$.txt" "$dir/writes-$$.txt"
kill -TERM $pid
wait $pid || true
grep -E "best-score writer|loaded" "$dir/server-$$.log" || true
rm -f "$dir/server-$$.log"

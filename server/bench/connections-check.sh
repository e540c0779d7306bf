#!/usr/bin/env bash
# Holds 5,000 keep-alive connections open against the server (wrk), and checks meanwhile that
# new connections are still answered; then that the server is alive and its store intact.
#   server/bench/connections-check.sh BUILD_DIR DB
set -euo pipefail
build="${1:?build folder}"
db="${2:?SQLite file with players}"
ulimit -n "$(ulimit -Hn)"
port=18098
work="$(mktemp -d)/check.db"
cp "$db" "$work"
"$build/server/mirrorhop-server" --db "$work" --listen 127.0.0.1:$port --threads 8 --connections-per-address 0 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$(dirname "$work")"' EXIT
for _ in $(seq 200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
here="$(cd "$(dirname "$0")" && pwd)"
PLAYERS=$(sqlite3 "$work" "select count(*) from players") UPDATE_SHARE=0.05 \
    wrk -t8 -c5000 -d20s --latency -s "$here/around_me.lua" "http://127.0.0.1:$port" > "$(dirname "$work")/wrk.txt" &
wrkpid=$!
sleep 8
fails=0
for i in $(seq 50); do
    curl -sf -m 2 "http://127.0.0.1:$port/health" >/dev/null || fails=$((fails + 1))
done
echo "open connections to the server: $(ss -tn state established "( sport = :$port )" | tail -n +2 | wc -l)"
wait $wrkpid
cat "$(dirname "$work")/wrk.txt"
echo "fresh /health requests that failed during the load: $fails of 50"
curl -sf "http://127.0.0.1:$port/health" >/dev/null && echo "server alive after the load"
kill -TERM $pid; wait $pid || true
echo "integrity: $(sqlite3 "$work" 'pragma integrity_check')"

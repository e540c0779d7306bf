#!/usr/bin/env bash
# Two servers with --shared on one PostgreSQL that already holds players from --generate-players:
#  1. a stale position: a player raised through server A above the 20th of the world is not yet counted by
#     server B's index, so B gives the 20th the old position until its refresh, and the right one after;
#  2. around-me over HTTP on both servers at the same time, with 10% score updates (one wrk on each).
# The machine's load is printed with every figure. Traffic stays on 127.0.0.1.
#   server/bench/shared-check.sh BUILD_DIR CONNINFO PLAYERS
#   MIRRORHOP_BENCH_SECONDS (default 10), MIRRORHOP_REFRESH_SECONDS (default 10), UPDATE_SHARE (default 0.1)
set -euo pipefail
build="${1:?build folder}"
conninfo="${2:?PostgreSQL connection string}"
players="${3:?number of generated players in that database}"
seconds="${MIRRORHOP_BENCH_SECONDS:-10}"
refresh="${MIRRORHOP_REFRESH_SECONDS:-10}"
share="${UPDATE_SHARE:-0.1}"
server="$build/server/mirrorhop-server"
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }

port_a=$((18900 + $$ % 400))
port_b=$((port_a + 1))
"$server" --postgres "$conninfo" --shared --refresh-seconds "$refresh" --threads 8 \
    --listen 127.0.0.1:$port_a 2>"$tmp/a.log" &
pid_a=$!
"$server" --postgres "$conninfo" --shared --refresh-seconds "$refresh" --threads 8 \
    --listen 127.0.0.1:$port_b 2>"$tmp/b.log" &
pid_b=$!
stop_servers() {
    kill -TERM $pid_a $pid_b 2>/dev/null || true
    wait $pid_a 2>/dev/null || true
    wait $pid_b 2>/dev/null || true
}
trap 'stop_servers; rm -rf "$tmp"' EXIT
for port in $port_a $port_b; do
    for _ in $(seq 600); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
done
grep -h "loaded" "$tmp/a.log" "$tmp/b.log" || true

board() { curl -sf -d "$2" "http://127.0.0.1:$1/mh_leaderboardSelectID.php"; }
position_of() { board "$1" "id=$2&type=1&world=1&score=0" | jq -r --arg id "$2" '.[] | select(.[3] == $id) | .[0]'; }

# 1. The stale position. The 20th of the world, P, and a player Q from far below, raised through A above P.
top="$(board $port_a "id=0&type=2&world=1&score=0")"
# Other players' rows carry the id "0"; a generated player's id follows from its name "playerN".
p_id=$((10000000000000 + $(jq -r '.[19][1]' <<<"$top" | sed 's/^player//')))
p_score="$(jq -r '.[19][2]' <<<"$top")"
q_id=$((10000000000000 + players - 1))
before_b="$(position_of $port_b "$p_id")"
echo "== stale position check (refresh every $refresh s)"
echo "P = $p_id (score $p_score): position $before_b on B"
board $port_a "id=$q_id&type=1&world=1&score=$((p_score + 10))" >/dev/null
t0=$(date +%s.%N)
after_a="$(position_of $port_a "$p_id")"
stale_b="$(position_of $port_b "$p_id")"
echo "Q = $q_id raised through A to $((p_score + 10)); P is now at $after_a on A (own write, at once) and at $stale_b on B"
verdict="right"
[ "$stale_b" != "$after_a" ] && verdict="stale"
echo "B right after the write: $stale_b ($verdict)"
fresh_b="$stale_b"
for _ in $(seq $((refresh * 40))); do
    fresh_b="$(position_of $port_b "$p_id")"
    [ "$fresh_b" = "$after_a" ] && break
    sleep 0.1
done
t1=$(date +%s.%N)
echo "B after its refresh: $fresh_b, $(echo "$t1 - $t0" | bc) s after the write"
if [ "$verdict" = "stale" ] && [ "$fresh_b" = "$after_a" ]; then
    echo "stale position check: passed (wrong before the refresh, right after)"
else
    echo "stale position check: FAILED"
fi

# 2. Both servers under load at the same time. Wait for the two wrk runs only: the servers keep running.
echo "== $players players, --shared, two servers, around-me over HTTP, score updates: $share"
load
PLAYERS=$players UPDATE_SHARE=$share wrk -t2 -c32 -d"${seconds}s" --latency -s "$here/around_me.lua" \
    "http://127.0.0.1:$port_a" >"$tmp/wrk-a.txt" &
wrk_a=$!
PLAYERS=$players UPDATE_SHARE=$share wrk -t2 -c32 -d"${seconds}s" --latency -s "$here/around_me.lua" \
    "http://127.0.0.1:$port_b" >"$tmp/wrk-b.txt" &
wrk_b=$!
wait $wrk_a
wait $wrk_b
load
for s in a b; do
    echo "-- server $s"
    grep -E "Requests/sec|^ +(50|75|90|99)%|Socket errors|Non-2xx" "$tmp/wrk-$s.txt" || true
done
stop_servers
trap 'rm -rf "$tmp"' EXIT
grep -h -E "best-score writer|refresh failed" "$tmp/a.log" "$tmp/b.log" || true

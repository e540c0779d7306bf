#!/usr/bin/env bash
# Around-me reads under --require-replays while someone floods the server with forged bests, beside the
# same reads under a sign-in flood (the hashing's cost, which the replays' pool must not exceed):
#   1. around-me alone (wrk -t4 -c64);
#   2. around-me beside a 32-connection sign-in flood (as flood-and-writes.sh);
#   3. around-me beside floods of forged bests: every query claims 9,999,999 for a random player and
#      carries a real replay of another run (the dearest forgery: it re-plays in full before it is refused).
#      First about 10,000 a minute, then flat out from 32 and from 256 connections (most of those are
#      refused at once: the re-play pool's queue is full). The figures give each flood's rate.
#   server/bench/forged-replays.sh BUILD_DIR [PLAYERS]
# BUILD_DIR holds mirrorhop-server (server/), mirrorhop-verify and the game (for the replay). The server runs
# on cores $MIRRORHOP_BENCH_SERVER_CORES (default 7-10), the load on $MIRRORHOP_BENCH_CLIENT_CORES (11-14).
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
players="${2:-1000000}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=common.sh
source "$here/common.sh"
server_cores="${MIRRORHOP_BENCH_SERVER_CORES:-7-10}"
client_cores="${MIRRORHOP_BENCH_CLIENT_CORES:-11-14}"
figures() { grep -E "Requests/sec|50%|90%|99%|Socket errors|Non-2xx"; }
work="$dir/forged-$$"
mkdir -p "$work"
port=$((18100 + $$ % 700))
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT

# A real replay: an autoplayed run of the game (signed out, so it is "unknown"'s run and nobody's here).
touch "$work/empty.txt"
"$build/mirrorhop" --headless --autoplay --offline --seed 3 --data-dir "$work/game" --script "$work/empty.txt" \
    --until 400000 >/dev/null 2>&1
replay="$(sqlite3 "$work/game/MH.db" "SELECT hex(Replay) FROM REPLAYS" | xxd -r -p | base64 -w0 | tr '+/' '-_' |
    tr -d '=')"
[ -n "$replay" ] || { echo "forged-replays.sh: the game left no replay" >&2; exit 1; }

cp "$db" "$work/board.db"
taskset -c "$server_cores" "$server" --db "$work/board.db" --listen 127.0.0.1:$port --threads 4 \
    --trust-forwarded-for --require-replays --verifier "$build/mirrorhop-verify" 2>"$work/server.log" &
pid=$!
for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
curl -sf -H "X-Forwarded-For: 192.0.2.1" -d "id=99000000000001&player1=flood&country=NULL&fbID=NULL&pwd=0123456789abcdef0123456789abcdef" \
    "http://127.0.0.1:$port/createUser.php" >/dev/null
client() { taskset -c "$client_cores" "$@"; }
around() { PLAYERS=$players UPDATE_SHARE=0 client wrk -t2 -c64 -d"${seconds}s" --latency -s "$here/around_me.lua" "http://127.0.0.1:$port"; }
beside() { # LUA-SCRIPT [CONNECTIONS]: around-me while that flood runs
    client wrk -t2 -c"${2:-32}" -d"$((seconds + 2))s" --latency -s "$1" "http://127.0.0.1:$port" >"$work/flood.txt" &
    local flood=$!
    sleep 1
    around | figures
    wait $flood
    echo "-- the flood itself"
    figures <"$work/flood.txt"
}

echo "== $players players, server on cores $server_cores (4 HTTP threads), load on $client_cores"
echo "== around-me alone (wrk -t2 -c64)"
load; around | figures; load
echo "== around-me beside a 32-connection sign-in flood"
load; beside "$here/sign_in.lua"; load
count() { grep -c "$1" "$work/server.log" || true; }
forged() { # CONNECTIONS DELAY-MS WHAT
    echo "== around-me beside a flood of forged bests, $3 (a real replay of another run each)"
    local replayed full
    replayed=$(count "the run of player") full=$(count "too many replays")
    load; PLAYERS=$players REPLAY="$replay" DELAY_MS="$2" beside "$here/forged_best.lua" "$1"; load
    echo "-- in the log (at most 100 lines a minute): re-played in full and refused $(($(count "the run of player") -
        replayed)), refused at once for the pool's full queue $(($(count "too many replays") - full))"
}
forged 200 1200 "about 10,000 a minute (200 connections, each 1.2 s apart)"
forged 32 0 "32 connections flat out"
forged 256 0 "256 connections flat out"
kill -TERM $pid
wait $pid || true
pid=""

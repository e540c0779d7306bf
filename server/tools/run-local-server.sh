#!/usr/bin/env bash
# Starts the leaderboard server on 127.0.0.1 for a local player, with its SQLite file in the per-user
# data folder and the sample cross-promotion list; a new best reaches the board only when its replay
# re-plays to it (the game's mirrorhop-verify, built beside the server). Prints shell lines to eval: the
# server's address for the game and its process id.
#   eval "$(server/tools/run-local-server.sh build/release/server/mirrorhop-server)"
set -euo pipefail
bin="${1:?path of mirrorhop-server}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data="${XDG_DATA_HOME:-$HOME/.local/share}/mirrorhop"
port="${MIRRORHOP_SERVER_PORT:-8080}"
mkdir -p "$data"
"$bin" --listen "127.0.0.1:$port" --db "$data/leaderboard.db" --promo "$here/sample/promo.json" \
    --static "$here/sample/promo" --require-replays >>"$data/server.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
    kill -0 $pid 2>/dev/null || { echo "echo 'leaderboard server did not start, see $data/server.log' >&2"; exit 0; }
    sleep 0.1
done
echo "export LEADERBOARD_SERVER_URL='http://127.0.0.1:$port/'"
echo "MIRRORHOP_SERVER_PID=$pid"

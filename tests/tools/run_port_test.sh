#!/usr/bin/env bash
# ./run with the leaderboard's port held by another program: it says so, names the port and stops
# with status 2 before building anything or starting the game.
#   tests/tools/run_port_test.sh PATH-OF-mirrorhop-server
set -euo pipefail
server="${1:?path of mirrorhop-server}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$(mktemp -d)"
port="$("$here/tools/free-port.sh")"
"$server" --listen "127.0.0.1:$port" --db "$dir/other.db" 2>"$dir/other.log" &
other=$!
trap 'kill "$other" 2>/dev/null; wait "$other" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
    grep -q "listening on" "$dir/other.log" && break
    sleep 0.05
done
status=0
MIRRORHOP_SERVER_PORT="$port" "$here/run" --headless >"$dir/out" 2>&1 || status=$?
if [ "$status" -ne 2 ] || ! grep -q "port $port on 127.0.0.1 is taken by another program" "$dir/out"; then
    echo "expected status 2 and the taken port; got $status:" >&2
    cat "$dir/out" >&2
    exit 1
fi
if grep -q "cmake\|Building" "$dir/out"; then
    echo "./run built before it stopped" >&2
    exit 1
fi
echo "ok: $(cat "$dir/out")"

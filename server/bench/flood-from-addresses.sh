#!/usr/bin/env bash
# Around-me beside a sign-in flood from 32 loopback addresses (127.0.3.1 .. 127.0.3.32, each a loop of
# keep-alive sign-ins to one valid account), against around-me alone, for one or two server executables
# side by side in one sitting, in alternating rounds.
#   server/bench/flood-from-addresses.sh BUILD_DIR [PLAYERS] [OTHER_SERVER_EXECUTABLE]
# Cores: the server on $SERVER_CORES (default 4-6), wrk on $LOAD_CORES (7-8), the flood on $FLOOD_CORES
# (9-11); the server takes its default threads (one per core it may use). MIRRORHOP_BENCH_ROUNDS (default 3)
# and MIRRORHOP_BENCH_SECONDS (default 10) set the rounds and each load's length. The load average is printed
# beside every figure: on a shared machine the ratios count, not the rates.
set -euo pipefail
build="${1:?build folder}"
players="${2:-1000000}"
other="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=common.sh
source "$here/common.sh"
serverCores="${SERVER_CORES:-4-6}"
loadCores="${LOAD_CORES:-7-8}"
floodCores="${FLOOD_CORES:-9-11}"
rounds="${MIRRORHOP_BENCH_ROUNDS:-3}"
port=$((19700 + $$ % 200))
password=0123456789abcdef0123456789abcdef
work="$dir/flood-$$.db"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    jobs -p | xargs -r kill 2>/dev/null || true
    rm -f "$work" "$work-wal" "$work-shm"
}
trap cleanup EXIT

start() { # executable
    cp "$db" "$work"
    rm -f "$work-wal" "$work-shm"
    taskset -c "$serverCores" "$1" --db "$work" --listen 127.0.0.1:$port 2>"$dir/flood-server-$$.log" &
    pid=$!
    for _ in $(seq 1200); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
    curl -sf --interface 127.0.3.1 -d "id=99000000000001&player1=flood&country=NULL&fbID=NULL&pwd=$password" \
        "http://127.0.0.1:$port/createUser.php" >/dev/null
}
stop() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=""
    grep -E "listening" "$dir/flood-server-$$.log" | sed 's/.*mirrorhop-server: /  server: /'
}
around() { # prints requests a second
    PLAYERS=$players taskset -c "$loadCores" wrk -t2 -c64 -d"${seconds}s" -s "$here/around_me.lua" \
        "http://127.0.0.1:$port" | awk '/Requests\/sec/ {print $2}'
}
flood() { # runs until killed: 32 addresses, 50 sign-ins per connection
    local urls=""
    for _ in $(seq 50); do urls="$urls http://127.0.0.1:$port/loginUser.php"; done
    for i in $(seq 1 32); do
        (while true; do
            # shellcheck disable=SC2086
            taskset -c "$floodCores" curl -s -o /dev/null --interface 127.0.3.$i \
                -d "&player1=flood&pwd=$password" $urls >/dev/null || true
        done) &
    done
}
measure() { # label executable
    start "$2"
    local l0 alone l1 flooded l2
    l0=$(cut -d' ' -f1 /proc/loadavg)
    alone=$(around)
    l1=$(cut -d' ' -f1 /proc/loadavg)
    flood
    sleep 1
    flooded=$(around)
    l2=$(cut -d' ' -f1 /proc/loadavg)
    jobs -p | grep -v "^$pid\$" | xargs -r kill 2>/dev/null || true
    sleep 0.5
    stop
    awk -v n="$1" -v a="$alone" -v f="$flooded" -v l0="$l0" -v l1="$l1" -v l2="$l2" \
        'BEGIN {printf "%-8s alone %9.0f/s (load %s)  flooded %9.0f/s (load %s to %s)  ratio %.2f\n", n, a, l0, f, l1, l2, f / a}'
}
echo "== around-me of $players players, server on cores $serverCores, wrk -t2 -c64 on $loadCores, flood on $floodCores"
for r in $(seq "$rounds"); do
    echo "-- round $r"
    measure this "$server"
    if [ -n "$other" ]; then measure other "$other"; fi
done
rm -f "$dir/flood-server-$$.log"

#!/usr/bin/env bash
# The throwaway services of ./test: two PostgreSQL clusters and two sets of Redis servers started side by
# side get ports and folders of their own, and stopping one leaves the other answering; a broken initdb
# and a Redis port someone else holds fail, naming what failed, with the end of its log; the web smoke
# test skips only when ./test left it out.
set -uo pipefail
if [ "${MIRRORHOP_TEST_PG:-}" = off ]; then
    printf 'Skipped\nPostgreSQL and Redis left out by ./test --no-services\n'
    exit 77
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tools="$root/server/tools"
work="$(mktemp -d)"
chmod 755 "$work" # PostgreSQL runs as its own user when this is root
mkdir -m 1777 "$work/tmp"
export TMPDIR="$work/tmp" # the folders that the scripts make for themselves
unset MIRRORHOP_PG_DIR MIRRORHOP_PG_PORT MIRRORHOP_REDIS_DIR MIRRORHOP_REDIS_PORT PG_BIN
started=()
cleanup() {
    local s
    for s in "${started[@]}"; do
        MIRRORHOP_PG_DIR="${s#*|}" MIRRORHOP_REDIS_DIR="${s#*|}" "$tools/${s%%|*}" stop >/dev/null 2>&1
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
expect() { # what, then a command that must succeed
    local what="$1"
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
# Starts a service with its script and prints "DIR PORT" from the lines it printed.
start() { # SCRIPT DIR-VARIABLE PORT-VARIABLE
    local out
    out="$("$tools/$1" start)" || return 1
    eval "$out"
    started+=("$1|${!2}")
    echo "${!2} ${!3}"
}
differ() { [ "$1" != "$2" ]; }
contains() { [[ "$1" == *"$2"* ]] || { echo "    wanted \"$2\" in: $1"; return 1; }; }

read -r pg_a_dir pg_a_port < <(start pg-test-cluster.sh MIRRORHOP_PG_DIR MIRRORHOP_PG_PORT)
read -r pg_b_dir pg_b_port < <(start pg-test-cluster.sh MIRRORHOP_PG_DIR MIRRORHOP_PG_PORT)
started+=("pg-test-cluster.sh|$pg_a_dir" "pg-test-cluster.sh|$pg_b_dir") # the subshells' lists are lost
expect "two PostgreSQL clusters have folders of their own" differ "${pg_a_dir:-}" "${pg_b_dir:-x}"
expect "... and ports of their own" differ "${pg_a_port:-}" "${pg_b_port:-x}"
MIRRORHOP_PG_DIR="$pg_a_dir" "$tools/pg-test-cluster.sh" stop
expect "stopping one removes its folder" test ! -e "$pg_a_dir"
expect "... and leaves the other answering" pg_isready -q -h 127.0.0.1 -p "${pg_b_port:-1}" -t 5

read -r redis_a_dir redis_a_port < <(start redis-test.sh MIRRORHOP_REDIS_DIR MIRRORHOP_REDIS_PORT)
read -r redis_b_dir redis_b_port < <(start redis-test.sh MIRRORHOP_REDIS_DIR MIRRORHOP_REDIS_PORT)
started+=("redis-test.sh|$redis_a_dir" "redis-test.sh|$redis_b_dir")
expect "two sets of Redis servers have folders of their own" differ "${redis_a_dir:-}" "${redis_b_dir:-x}"
expect "... and ports of their own" differ "${redis_a_port:-}" "${redis_b_port:-x}"
taken="$(MIRRORHOP_REDIS_PORT="$redis_b_port" "$tools/redis-test.sh" start 2>&1)"
expect "a Redis port someone else holds fails the start" test $? -eq 1
expect "... naming the port, with the end of the server's log" \
    contains "$taken" "redis-server on port $redis_b_port did not start"
expect "... (the log)" contains "$taken" "Address already in use"
MIRRORHOP_REDIS_DIR="$redis_a_dir" "$tools/redis-test.sh" stop
expect "stopping one set removes its folder" test ! -e "$redis_a_dir"
expect "... and leaves the other's single server answering" \
    contains "$(redis-cli -p "${redis_b_port:-1}" ping 2>&1)" PONG
expect "... and its cluster" \
    contains "$(redis-cli -p "$((${redis_b_port:-0} + 1))" cluster info 2>&1)" "cluster_state:ok"

mkdir "$work/broken"
printf '#!/bin/sh\necho "initdb: error: this one is broken" >&2\nexit 1\n' >"$work/broken/initdb"
cp "$work/broken/initdb" "$work/broken/pg_ctl"
chmod 755 "$work/broken" "$work/broken/initdb" "$work/broken/pg_ctl"
before="$(ls "$TMPDIR" | sort)"
broken="$(PG_BIN="$work/broken" "$tools/pg-test-cluster.sh" start 2>&1)"
expect "a broken initdb fails the start" test $? -eq 1
expect "... naming it" contains "$broken" "$work/broken/initdb failed"
expect "... with the end of its log" contains "$broken" "initdb: error: this one is broken"
expect "... and leaves no folder behind" test "$(ls "$TMPDIR" | sort)" = "$before"

smoke="$(MIRRORHOP_TEST_WEB=off bash "$root/tests/web/smoke.sh" server desktop 2>&1)"
expect "the web smoke test left out skips" test $? -eq 77
expect "... saying so" contains "$smoke" "left out by ./test --no-browser"
exit $((failures > 0))

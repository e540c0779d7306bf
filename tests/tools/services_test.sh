#!/usr/bin/env bash
# The throwaway PostgreSQL of ./test: two clusters started side by side get ports and folders of their
# own, and stopping one leaves the other answering; a broken initdb and a port someone else holds fail,
# naming what failed, with the end of its log. The web smoke test skips only when ./test left it out.
set -uo pipefail
if [ "${MIRRORHOP_TEST_PG:-}" = off ]; then
    printf 'Skipped\nPostgreSQL left out by ./test --no-services\n'
    exit 77
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tools="$root/server/tools"
work="$(mktemp -d)"
chmod 755 "$work" # PostgreSQL runs as its own user when this is root
mkdir -m 1777 "$work/tmp"
export TMPDIR="$work/tmp" # the folders that the scripts make for themselves
unset MIRRORHOP_PG_DIR MIRRORHOP_PG_PORT PG_BIN
started=()
cleanup() {
    local s
    for s in "${started[@]}"; do
        MIRRORHOP_PG_DIR="$s" "$tools/pg-test-cluster.sh" stop >/dev/null 2>&1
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
# Starts a cluster and prints "DIR PORT" from the line it printed.
start() {
    local out
    out="$("$tools/pg-test-cluster.sh" start)" || return 1
    eval "$out"
    echo "$MIRRORHOP_PG_DIR $MIRRORHOP_PG_PORT"
}
differ() { [ "$1" != "$2" ]; }
contains() { [[ "$1" == *"$2"* ]] || { echo "    wanted \"$2\" in: $1"; return 1; }; }

read -r pg_a_dir pg_a_port < <(start)
read -r pg_b_dir pg_b_port < <(start)
started+=("${pg_a_dir:-}" "${pg_b_dir:-}")
expect "two PostgreSQL clusters have folders of their own" differ "${pg_a_dir:-}" "${pg_b_dir:-x}"
expect "... and ports of their own" differ "${pg_a_port:-}" "${pg_b_port:-x}"
MIRRORHOP_PG_DIR="$pg_a_dir" "$tools/pg-test-cluster.sh" stop
expect "stopping one removes its folder" test ! -e "$pg_a_dir"
expect "... and leaves the other answering" pg_isready -q -h 127.0.0.1 -p "${pg_b_port:-1}" -t 5

before="$(ls "$TMPDIR" | sort)"
taken="$(MIRRORHOP_PG_PORT="$pg_b_port" "$tools/pg-test-cluster.sh" start 2>&1)"
expect "a port someone else holds fails the start" test $? -eq 1
expect "... naming the port" contains "$taken" "could not start the server on port $pg_b_port"
expect "... with the end of the server's log" contains "$taken" "Address already in use"
expect "... and the cluster there keeps answering" pg_isready -q -h 127.0.0.1 -p "${pg_b_port:-1}" -t 5

mkdir "$work/broken"
printf '#!/bin/sh\necho "initdb: error: this one is broken" >&2\nexit 1\n' >"$work/broken/initdb"
cp "$work/broken/initdb" "$work/broken/pg_ctl"
chmod 755 "$work/broken" "$work/broken/initdb" "$work/broken/pg_ctl"
broken="$(PG_BIN="$work/broken" "$tools/pg-test-cluster.sh" start 2>&1)"
expect "a broken initdb fails the start" test $? -eq 1
expect "... naming it" contains "$broken" "$work/broken/initdb failed"
expect "... with the end of its log" contains "$broken" "initdb: error: this one is broken"
expect "neither failed start leaves a folder behind" test "$(ls "$TMPDIR" | sort)" = "$before"

smoke="$(MIRRORHOP_TEST_WEB=off bash "$root/tests/web/smoke.sh" server desktop 2>&1)"
expect "the web smoke test left out skips" test $? -eq 77
expect "... saying so" contains "$smoke" "left out by ./test --no-browser"
exit $((failures > 0))

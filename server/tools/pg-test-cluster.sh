#!/usr/bin/env bash
# A throwaway PostgreSQL cluster on loopback for the server's tests and benchmarks.
#   eval "$(server/tools/pg-test-cluster.sh start)"   # exports MIRRORHOP_TEST_PG, MIRRORHOP_PG_DIR and MIRRORHOP_PG_PORT
#   server/tools/pg-test-cluster.sh stop               # the cluster of MIRRORHOP_PG_DIR
# MIRRORHOP_PG_DIR is its folder (default: a fresh one under ${TMPDIR:-/tmp}; a folder that holds a
# running cluster is reused), MIRRORHOP_PG_PORT its port (default: a free one, drawn again when another
# process takes it first), so runs side by side never share a cluster or stop each other's.
# MIRRORHOP_PG_FSYNC=on keeps fsync on (for benchmarks of durable writes; off by default for tests).
# PG_BIN is the folder of initdb and pg_ctl (default: the newest of Debian's /usr/lib/postgresql/*/bin).
# As root it runs them as the "postgres" user, which initdb requires.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="${PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}"
dir="${MIRRORHOP_PG_DIR:-}"
fresh=0

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
# Says what failed, the end of its log and what to do, and exits 1.
fail() { # WHAT LOG
    {
        echo "PostgreSQL for the tests: $1"
        if [ -s "$2" ]; then echo "--- the end of $2:"; tail -n 20 "$2"; echo "---"; fi
        echo "To fix: check that $bin holds a working PostgreSQL (apt-get install --reinstall postgresql)," \
            "or set PG_BIN to one; ./test --no-services leaves PostgreSQL out."
    } >&2
    # A folder made here goes with the cluster in it; a given one stays for its owner's stop.
    if [ "$fresh" -eq 1 ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
        rm -rf "$dir"
    fi
    exit 1
}
running() { [ -f "$dir/data/PG_VERSION" ] && as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; }

case "${1:-}" in
start)
    [ -x "$bin/initdb" ] && [ -x "$bin/pg_ctl" ] ||
        fail "no initdb and pg_ctl in ${bin:-/usr/lib/postgresql/*/bin} (install the postgresql package)" /dev/null
    if [ -z "$dir" ]; then
        dir="$(mktemp -d "${TMPDIR:-/tmp}/mirrorhop-pg.XXXXXX")"
        chmod 755 "$dir"
        fresh=1
    fi
    mkdir -p "$dir"
    if running; then
        port="$(cat "$dir/port")"
    else
        if [ ! -f "$dir/data/PG_VERSION" ]; then
            rm -rf "${dir:?}/data"
            [ "$(id -u)" -ne 0 ] || chown postgres:postgres "$dir"
            as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 ||
                fail "$bin/initdb failed" "$dir/initdb.log"
        fi
        # A free port can be taken by someone else before the server binds it: then another one.
        for attempt in 1 2 3 4 5; do
            port="${MIRRORHOP_PG_PORT:-$("$here/../../tools/free-port.sh")}"
            : >"$dir/server.log"
            [ "$(id -u)" -ne 0 ] || chown postgres:postgres "$dir/server.log"
            if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start \
                -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=${MIRRORHOP_PG_FSYNC:-off} -c max_connections=300" \
                >>"$dir/pg_ctl.log" 2>&1; then
                echo "$port" >"$dir/port"
                break
            fi
            if [ -n "${MIRRORHOP_PG_PORT:-}" ] || [ "$attempt" -eq 5 ] || ! grep -q 'could not bind\|could not create any TCP/IP sockets' "$dir/server.log"; then
                fail "$bin/pg_ctl could not start the server on port $port" "$dir/server.log"
            fi
        done
    fi
    echo "export MIRRORHOP_TEST_PG='host=127.0.0.1 port=$port user=postgres dbname=postgres' MIRRORHOP_PG_DIR='$dir' MIRRORHOP_PG_PORT='$port'"
    ;;
stop)
    [ -n "$dir" ] || { echo "$0 stop: set MIRRORHOP_PG_DIR to the folder that start printed" >&2; exit 2; }
    if [ -f "$dir/data/PG_VERSION" ] && [ -x "$bin/pg_ctl" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac

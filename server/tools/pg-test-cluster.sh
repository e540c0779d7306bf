#!/usr/bin/env bash
# A throwaway PostgreSQL cluster on loopback for the server's tests and benchmarks.
#   eval "$(server/tools/pg-test-cluster.sh start)"   # exports MIRRORHOP_TEST_PG
#   server/tools/pg-test-cluster.sh stop
# MIRRORHOP_PG_FSYNC=on keeps fsync on (for benchmarks of durable writes; off by default for tests).
# Uses Debian's initdb/pg_ctl; as root it runs them as the "postgres" user, which initdb requires.
set -euo pipefail
bin="${PG_BIN:-/usr/lib/postgresql/15/bin}"
dir="${MIRRORHOP_PG_DIR:-/tmp/mirrorhop-pg-test}"
port="${MIRRORHOP_PG_PORT:-54329}"

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "${1:-}" in
start)
    if [ ! -x "$bin/initdb" ]; then echo "no PostgreSQL in $bin (install the postgresql package)" >&2; exit 1; fi
    if [ ! -f "$dir/data/PG_VERSION" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
        as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 ||
            { cat "$dir/initdb.log" >&2; exit 1; }
    fi
    if ! as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start \
            -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=${MIRRORHOP_PG_FSYNC:-off} -c max_connections=300" >/dev/null ||
            { cat "$dir/server.log" >&2; exit 1; }
    fi
    echo "export MIRRORHOP_TEST_PG='host=127.0.0.1 port=$port user=postgres dbname=postgres'"
    ;;
stop)
    if [ -f "$dir/data/PG_VERSION" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Prints a port P such that P, P+1 ... P+COUNT-1 are used by no TCP socket on this machine (listening or
# not, IPv4 or IPv6), drawn at random below the kernel's range for outgoing connections, so that runs
# side by side draw different ones. A port can still be taken between this answer and the bind: whoever
# binds it starts again with a new one when the bind fails.
#   tools/free-port.sh [COUNT]
set -euo pipefail
count="${1:-1}"
declare -A busy=()
while read -r _ local _; do
    [[ "$local" == *:* ]] || continue # the header line
    busy[$((16#${local##*:}))]=1
done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
lo=20000
hi="$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)"
[ "$hi" -gt $((lo + 1000)) ] || { lo=10000 hi=65000; }
hi=$((hi - count))
for _ in $(seq 1 500); do
    p=$((lo + (RANDOM * 32768 + RANDOM) % (hi - lo)))
    free=1
    for ((i = 0; i < count; i++)); do
        [ -z "${busy[$((p + i))]:-}" ] || { free=0; break; }
    done
    [ "$free" -eq 0 ] || { echo "$p"; exit 0; }
done
echo "tools/free-port.sh: no $count free ports in a row between $lo and $hi" >&2
exit 1

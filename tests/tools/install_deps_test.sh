#!/usr/bin/env bash
# tools/install-deps.sh run by a user who is neither root nor allowed to sudo: nothing missing is
# quiet success; a missing package prints the one apt-get line to run as root and exits 2.
set -uo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)/install-deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$script" "$work/install-deps.sh"
chmod 755 "$work" "$work/install-deps.sh"

# Run as "nobody" where we can become it; otherwise this user is the one without a working sudo
# (stdin is not a terminal, so sudo cannot ask for a password).
as_plain=()
if [ "$(id -u)" -eq 0 ]; then
    as_plain=(runuser -u nobody --)
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_plain=(sudo -n runuser -u nobody --)
fi

failures=0
check() { # name, list contents, expected status, text the output must hold, text it must not hold
    local name="$1" expected="$3" want="$4" unwanted="$5"
    printf '%s\n' "$2" >"$work/$name.txt"
    chmod 644 "$work/$name.txt"
    local out status
    out="$("${as_plain[@]}" "$work/install-deps.sh" "$work/$name.txt" </dev/null 2>&1)"
    status=$?
    if [ "$status" -ne "$expected" ] || [[ "$out" != *"$want"* ]] ||
        { [ -n "$unwanted" ] && [[ "$out" == *"$unwanted"* ]]; }; then
        echo "FAIL $name: status $status (want $expected), output:"
        echo "$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

check all-installed $'bash\n# a comment\n\ncoreutils  # trailing comment' 0 "" "apt-get"
check one-missing $'bash\nmirrorhop-no-such-package\ncoreutils' 2 \
    $'\napt-get update && apt-get install -y --no-install-recommends mirrorhop-no-such-package' "bash"
exit $((failures > 0))

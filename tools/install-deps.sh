#!/usr/bin/env bash
# Installs the Debian packages listed in tools/packages.txt (or the list given as $1) that are not
# installed yet. Does nothing when everything is present; runs apt-get update only when something is
# missing. Installing needs root: as root it runs apt-get itself, otherwise through sudo when sudo works
# (without a password, or asking for it on a terminal). With neither it prints the one line to run as
# root and exits 2.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="${1:-$here/packages.txt}"
missing=()
while read -r pkg; do
    pkg="${pkg%%#*}"
    pkg="$(echo "$pkg" | xargs)"
    [ -z "$pkg" ] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$pkg")
    fi
done <"$list"
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
        sudo_cmd=(sudo)
    else
        echo "tools/install-deps.sh: these Debian packages are missing, and installing them needs root" \
            "(this user is not root and has no working sudo). Run this once as root, then try again:" >&2
        echo "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 2
    fi
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

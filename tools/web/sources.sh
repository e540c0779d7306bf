#!/usr/bin/env bash
# Fetches the Debian source packages of the libraries the web build compiles itself (the same versions
# as the desktop build's -dev packages) into $1/src/NAME-VERSION. Adds a deb-src stanza for the mirrors
# of the existing deb stanza when there is none. Prints nothing when everything is already there.
set -euo pipefail
out="${1:?folder for the sources}"
mkdir -p "$out/src"
# source package : the installed binary package whose version it must match
pairs=(libsdl2:libsdl2-dev libsdl2-image:libsdl2-image-dev libsdl2-ttf:libsdl2-ttf-dev
    libsdl2-mixer:libsdl2-mixer-dev box2d:libbox2d-dev sqlite3:libsqlite3-dev freetype:libfreetype-dev
    harfbuzz:libharfbuzz-dev openssl:libssl-dev)
want=()
for p in "${pairs[@]}"; do
    src="${p%%:*}" bin="${p##*:}"
    ver="$(dpkg-query -W -f='${Version}' "$bin")"
    # When the mirrors no longer carry the installed version's source (a security update came out
    # since), the newest one they have.
    if [ -f "$out/src/$src.version" ] && [ "$(head -1 "$out/src/$src.version")" = "$ver" ]; then
        ver="$(tail -1 "$out/src/$src.version")"
    fi
    [ -f "$out/src/$src-$ver/.fetched" ] || want+=("$src=$ver")
done
[ ${#want[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && grep -q '^Types: deb$' "$f" && sed 's/^Types: deb$/Types: deb-src/' "$f"
    done | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/mirrorhop-deb-src.sources >/dev/null
    # apt checks signatures in a temporary folder; /tmp's mode here does not suit it.
    TMPDIR=/var/tmp "${sudo_cmd[@]}" apt-get update -qq
fi
work="$(mktemp -d "$out/src/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
for w in "${want[@]}"; do
    src="${w%%=*}" ver="${w#*=}"
    rm -rf "${work:?}"/*
    inst="$(dpkg-query -W -f='${Version}' "$(printf '%s\n' "${pairs[@]}" | sed -n "s/^$src://p")")"
    # When the mirrors no longer carry the installed version's source (a security update came out since),
    # the newest one that can be fetched.
    tries=("$ver")
    apt-cache showsrc "$src" | grep -qx "Version: $ver" ||
        mapfile -t tries < <(apt-cache showsrc "$src" | sed -n 's/^Version: //p' | sort -rV)
    got=""
    for v in "${tries[@]}"; do
        [ -f "$out/src/$src-$v/.fetched" ] && { got="$v"; break; }
        rm -rf "${work:?}"/*
        if (cd "$work" && apt-get source -qq --only-source "$src=$v" >/dev/null 2>&1); then got="$v"; break; fi
    done
    [ -n "$got" ] || { echo "tools/web/sources.sh: no source package of $src could be fetched" >&2; exit 1; }
    printf '%s\n%s\n' "$inst" "$got" >"$out/src/$src.version"
    ver="$got"
    [ -f "$out/src/$src-$ver/.fetched" ] && continue
    dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)"
    rm -rf "$out/src/$src-$ver"
    mv "$dir" "$out/src/$src-$ver"
    touch "$out/src/$src-$ver/.fetched"
done

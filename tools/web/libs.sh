#!/usr/bin/env bash
# Builds the libraries of the web build with emcc from the Debian sources that tools/web/sources.sh
# fetched: SDL2, SDL2_image (built-in PNG/JPEG decoding), SDL2_ttf with freetype and harfbuzz,
# SDL2_mixer (built-in MP3 and Vorbis), Box2D, the SQLite amalgamation and OpenSSL's libcrypto.
# Installs them into $1/<key>/ (include/, lib/), where the key names every version and the recipe, so a
# second build finds them and compiles only the game. Prints the prefix.
set -euo pipefail
out="$(cd "${1:?folder of the sources}" && pwd)"
jobs="${MIRRORHOP_WEB_JOBS:-$(nproc)}"
# Raise when the way a library is built below changes.
recipe=2
srcdir() { local v; v="$(tail -1 "$out/src/$1.version" 2>/dev/null || dpkg-query -W -f='${Version}' "$2")"; echo "$out/src/$1-$v"; }
SDL=$(srcdir libsdl2 libsdl2-dev) IMG=$(srcdir libsdl2-image libsdl2-image-dev)
TTF=$(srcdir libsdl2-ttf libsdl2-ttf-dev) MIX=$(srcdir libsdl2-mixer libsdl2-mixer-dev)
BOX=$(srcdir box2d libbox2d-dev) SQL=$(srcdir sqlite3 libsqlite3-dev) FT=$(srcdir freetype libfreetype-dev)
HB=$(srcdir harfbuzz libharfbuzz-dev) SSL=$(srcdir openssl libssl-dev)
key="$( { emcc --version 2>/dev/null | sed -n 1p; echo "$recipe"; for d in "$SDL" "$IMG" "$TTF" "$MIX" "$BOX" "$SQL" "$FT" "$HB" "$SSL"; do
    basename "$d"; done; } | sha256sum | cut -c1-16)"
prefix="$out/$key"
if [ -f "$prefix/.done" ]; then echo "$prefix"; exit 0; fi
# Libraries of other versions go; a library already built for this key stays.
find "$out" -mindepth 1 -maxdepth 1 -type d -regextype posix-extended -regex '.*/[0-9a-f]{16}' ! -name "$key" \
    -exec rm -rf {} +
W="$out/work"
mkdir -p "$prefix/include/SDL2" "$prefix/lib" "$W"
CFLAGS=(-O2)
log() { echo "web libraries: $*" >&2; }
# Waits for every job started in the background; fails when one of them did.
waitAll() {
    local ok=0 pid
    for pid in $(jobs -p); do wait "$pid" || ok=1; done
    return $ok
}
have() { [ -f "$prefix/lib/$1.a" ]; }

# Compiles the given sources in parallel into $W/NAME/ and archives them as lib/NAME.a.
archive() {
    local name="$1"; shift
    local flags=() files=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do flags+=("$1"); shift; done
    shift
    files=("$@")
    rm -rf "${W:?}/$name" && mkdir -p "$W/$name"
    printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
        'f="$1"; shift; o="$0/$(echo "$f" | sha1sum | cut -c1-12).o"; case "$f" in *.cc|*.cpp) c=em++ ;; *) c=emcc ;; esac; exec $c "$@" -c "$f" -o "$o"' \
        "$W/$name" {} "${flags[@]}" || return 1
    emar rcs "$prefix/lib/$name.a.part" "$W/$name"/*.o
    mv "$prefix/lib/$name.a.part" "$prefix/lib/$name.a"
}

# SDL2 from its own sources with the configuration it ships for Emscripten (SDL_config_emscripten.h):
# the browser's video, audio, input and storage, no threads. Its CMake configure would take minutes.
sdl2() {
    have SDL2 && return 0
    log "SDL2"
    local s="$SDL/src" files
    mapfile -t files < <(for d in . atomic audio audio/disk audio/dummy audio/emscripten cpuinfo dynapi events file \
        filesystem/emscripten haptic haptic/dummy joystick joystick/emscripten joystick/virtual joystick/hidapi \
        hidapi libm loadso/dlopen locale locale/emscripten misc misc/emscripten power power/emscripten render \
        render/opengles2 render/software sensor sensor/dummy stdlib thread thread/generic timer timer/unix video \
        video/emscripten video/yuv2rgb video/dummy; do ls "$s/$d"/*.c; done)
    cp "$SDL"/include/*.h "$prefix/include/SDL2/"
    archive SDL2 "${CFLAGS[@]}" -I"$SDL/include" -I"$s" -- "${files[@]}"
}

others() {
    if ! have box2d; then
        log "Box2D"
        mapfile -t box < <(find "$BOX/src" -name '*.cpp')
        cp -r "$BOX/include/box2d" "$prefix/include/"
        archive box2d "${CFLAGS[@]}" -I"$BOX/include" -I"$BOX/src" -- "${box[@]}" &
    fi
    # The amalgamation is made from the source tree (with tclsh).
    have sqlite3 || ( log "SQLite" && rm -rf "$W/sqlite" && mkdir -p "$W/sqlite" && cd "$W/sqlite" &&
        "$SQL/configure" --disable-tcl >/dev/null 2>&1 && make sqlite3.c >/dev/null 2>&1 &&
        cp sqlite3.h sqlite3ext.h "$prefix/include/" &&
        archive sqlite3 "${CFLAGS[@]}" -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_THREADSAFE=0 -- "$W/sqlite/sqlite3.c" ) &
    have libcrypto || ( log "OpenSSL's libcrypto" && rm -rf "$W/openssl" && mkdir -p "$W/openssl" &&
        cp -r "$SSL/." "$W/openssl/" && cd "$W/openssl" &&
        CC=emcc AR=emar RANLIB=emranlib ./Configure linux-generic32 no-asm no-threads no-shared no-dso \
            no-engine no-tests no-ui-console no-afalgeng no-sock no-ssl no-tls no-dtls no-comp \
            no-async no-stdio --prefix="$prefix" -O2 >"$W/openssl.log" 2>&1 &&
        make -j"$jobs" build_generated libcrypto.a >>"$W/openssl.log" 2>&1 &&
        cp -r include/openssl "$prefix/include/" && cp libcrypto.a "$prefix/lib/libcrypto.a.part" &&
        mv "$prefix/lib/libcrypto.a.part" "$prefix/lib/libcrypto.a" ) &
    if ! have freetype; then
        log "freetype"
        emcmake cmake -S "$FT" -B "$W/freetype" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DFT_DISABLE_ZLIB=TRUE -DFT_DISABLE_BZIP2=TRUE -DFT_DISABLE_PNG=TRUE -DFT_DISABLE_HARFBUZZ=TRUE \
            -DFT_DISABLE_BROTLI=TRUE >"$W/freetype.log" 2>&1
        cmake --build "$W/freetype" -j"$jobs" >>"$W/freetype.log" 2>&1
        cmake --install "$W/freetype" >>"$W/freetype.log" 2>&1
        mv "$prefix/lib/libfreetype.a" "$prefix/lib/freetype.a"
    fi
    mkdir -p "$prefix/include/harfbuzz" && cp "$HB"/src/hb*.h "$prefix/include/harfbuzz/"
    have harfbuzz || { log "harfbuzz"; archive harfbuzz "${CFLAGS[@]}" -DHAVE_FREETYPE=1 -I"$prefix/include/freetype2" \
        -fno-exceptions -- "$HB/src/harfbuzz.cc"; } &
    waitAll
}

sdl2 & sdlpid=$!
others & otherpid=$!
wait $otherpid || { log "a library failed to build (see $W)"; exit 1; }
wait $sdlpid || { log "SDL2 failed to build (see $W)"; exit 1; }
SDLI=(-I"$prefix/include/SDL2" -I"$prefix/include")
cp "$IMG/SDL_image.h" "$TTF/SDL_ttf.h" "$MIX/include/SDL_mixer.h" "$prefix/include/SDL2/"
have SDL2_image || { log "SDL2_image"; archive SDL2_image "${CFLAGS[@]}" "${SDLI[@]}" -DLOAD_PNG -DLOAD_JPG -DLOAD_BMP \
    -DUSE_STBIMAGE -- "$IMG"/IMG.c "$IMG"/IMG_*.c; } &
have SDL2_ttf || { log "SDL2_ttf"; archive SDL2_ttf "${CFLAGS[@]}" "${SDLI[@]}" -I"$prefix/include/freetype2" \
    -I"$prefix/include/harfbuzz" -DTTF_USE_HARFBUZZ=1 -- "$TTF/SDL_ttf.c"; } &
have SDL2_mixer || { log "SDL2_mixer"; archive SDL2_mixer "${CFLAGS[@]}" "${SDLI[@]}" -I"$MIX/src" -I"$MIX/src/codecs" \
    -DMUSIC_WAV -DMUSIC_MP3_DRMP3 -DMUSIC_OGG -DOGG_USE_STB -- "$MIX"/src/*.c "$MIX"/src/codecs/*.c; } &
waitAll || { log "a library failed to build (see $W)"; exit 1; }
touch "$prefix/.done"
rm -rf "$W"
echo "$prefix"

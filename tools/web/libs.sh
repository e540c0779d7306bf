#!/usr/bin/env bash
# Builds the libraries of the web build with emcc from the Debian sources that tools/web/sources.sh
# fetched into $1/src: SDL2, SDL2_image (built-in PNG/JPEG decoding), SDL2_ttf with freetype and
# harfbuzz, SDL2_mixer (built-in MP3 and Vorbis), Box2D, the SQLite amalgamation and OpenSSL's libcrypto.
# Installs them into $1/<key>/ (include/, lib/), where the key names every version and the recipe, so a
# second build finds them and compiles only the game. Prints the prefix.
# They are built in $1/<key>.part/, which takes the key's name only once every library is in it: a build
# that fails or is stopped leaves nothing that looks finished, and the libraries it did finish stay there
# for the next one. A library that fails is named, with the end of its log. The caller keeps two builds of
# one folder apart (tools/web/build.sh holds a lock).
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
final="$out/$key"
if [ -f "$final/.done" ]; then touch "$final"; echo "$final"; exit 0; fi
rm -rf "$final" # a folder of that name without .done is left from an older way of building
# Libraries of other keys that no build used for two weeks go (other clones may still use newer ones).
find "$out" -mindepth 1 -maxdepth 1 -regextype posix-extended -regex '.*/[0-9a-f]{16}(\.part)?' \
    ! -name "$key" ! -name "$key.part" -mtime +14 -exec rm -rf {} +
prefix="$out/$key.part"
W="$prefix/work"
mkdir -p "$prefix/include/SDL2" "$prefix/lib" "$W"
CFLAGS=(-O2)
log() { echo "web libraries: $*" >&2; }
# Each library builds in the background with its output in $W/NAME.log; done_steps waits for them all and
# names every one that failed, with the end of its log.
pids=() names=()
step() { # NAME FUNCTION
    have "$1" && return 0
    log "$1"
    (set -e; "$2") >"$W/$1.log" 2>&1 &
    pids+=($!) names+=("$1")
}
done_steps() {
    local i bad=0
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" && continue
        bad=1
        log "${names[$i]} failed to build; the end of its log ($W/${names[$i]}.log):"
        tail -n 30 "$W/${names[$i]}.log" | sed 's/^/    /' >&2
    done
    pids=() names=()
    [ "$bad" -eq 0 ] || { log "the libraries that did build stay in $prefix for the next build"; exit 1; }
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
    local s="$SDL/src" files
    mapfile -t files < <(for d in . atomic audio audio/disk audio/dummy audio/emscripten cpuinfo dynapi events file \
        filesystem/emscripten haptic haptic/dummy joystick joystick/emscripten joystick/virtual joystick/hidapi \
        hidapi libm loadso/dlopen locale locale/emscripten misc misc/emscripten power power/emscripten render \
        render/opengles2 render/software sensor sensor/dummy stdlib thread thread/generic timer timer/unix video \
        video/emscripten video/yuv2rgb video/dummy; do ls "$s/$d"/*.c; done)
    archive SDL2 "${CFLAGS[@]}" -I"$SDL/include" -I"$s" -- "${files[@]}"
}
box2d() {
    local files
    mapfile -t files < <(find "$BOX/src" -name '*.cpp')
    archive box2d "${CFLAGS[@]}" -I"$BOX/include" -I"$BOX/src" -- "${files[@]}"
}
# The amalgamation is made from the source tree (with tclsh).
sqlite3() {
    rm -rf "$W/sqlite" && mkdir -p "$W/sqlite" && cd "$W/sqlite"
    "$SQL/configure" --disable-tcl
    make sqlite3.c
    cp sqlite3.h sqlite3ext.h "$prefix/include/"
    archive sqlite3 "${CFLAGS[@]}" -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_THREADSAFE=0 -- "$W/sqlite/sqlite3.c"
}
libcrypto() {
    rm -rf "$W/openssl" && mkdir -p "$W/openssl" && cp -r "$SSL/." "$W/openssl/" && cd "$W/openssl"
    CC=emcc AR=emar RANLIB=emranlib ./Configure linux-generic32 no-asm no-threads no-shared no-dso \
        no-engine no-tests no-ui-console no-afalgeng no-sock no-ssl no-tls no-dtls no-comp \
        no-async no-stdio --prefix="$prefix" -O2
    # The generated headers first, on their own: in one make with the library, a compile can start
    # while the header it includes is still being written.
    make -j"$jobs" build_generated
    make -j"$jobs" libcrypto.a
    rm -rf "$prefix/include/openssl" && cp -r include/openssl "$prefix/include/"
    cp libcrypto.a "$prefix/lib/libcrypto.a.part"
    mv "$prefix/lib/libcrypto.a.part" "$prefix/lib/libcrypto.a"
}
freetype() {
    emcmake cmake -S "$FT" -B "$W/freetype" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$W/freetype-install" \
        -DFT_DISABLE_ZLIB=TRUE -DFT_DISABLE_BZIP2=TRUE -DFT_DISABLE_PNG=TRUE -DFT_DISABLE_HARFBUZZ=TRUE \
        -DFT_DISABLE_BROTLI=TRUE
    cmake --build "$W/freetype" -j"$jobs"
    cmake --install "$W/freetype"
    rm -rf "$prefix/include/freetype2" && cp -r "$W/freetype-install/include/freetype2" "$prefix/include/"
    mv "$W/freetype-install/lib/libfreetype.a" "$prefix/lib/freetype.a"
}
harfbuzz() {
    archive harfbuzz "${CFLAGS[@]}" -DHAVE_FREETYPE=1 -I"$prefix/include/freetype2" -fno-exceptions -- "$HB/src/harfbuzz.cc"
}
SDLI=(-I"$prefix/include/SDL2" -I"$prefix/include")
sdl2_image() {
    archive SDL2_image "${CFLAGS[@]}" "${SDLI[@]}" -DLOAD_PNG -DLOAD_JPG -DLOAD_BMP -DUSE_STBIMAGE -- "$IMG"/IMG.c "$IMG"/IMG_*.c
}
sdl2_ttf() {
    archive SDL2_ttf "${CFLAGS[@]}" "${SDLI[@]}" -I"$prefix/include/freetype2" -I"$prefix/include/harfbuzz" \
        -DTTF_USE_HARFBUZZ=1 -- "$TTF/SDL_ttf.c"
}
sdl2_mixer() {
    archive SDL2_mixer "${CFLAGS[@]}" "${SDLI[@]}" -I"$MIX/src" -I"$MIX/src/codecs" -DMUSIC_WAV -DMUSIC_MP3_DRMP3 \
        -DMUSIC_OGG -DOGG_USE_STB -- "$MIX"/src/*.c "$MIX"/src/codecs/*.c
}

# The headers of the sources go in first (every time: copying them is quick, and a stopped build may have
# left some half copied); a library's step puts in the headers it makes before its library. Then the
# libraries that need only their own sources, then those that need others'.
cp "$SDL"/include/*.h "$prefix/include/SDL2/"
cp "$IMG/SDL_image.h" "$TTF/SDL_ttf.h" "$MIX/include/SDL_mixer.h" "$prefix/include/SDL2/"
rm -rf "$prefix/include/box2d" && cp -r "$BOX/include/box2d" "$prefix/include/"
mkdir -p "$prefix/include/harfbuzz" && cp "$HB"/src/hb*.h "$prefix/include/harfbuzz/"
step SDL2 sdl2
step box2d box2d
step sqlite3 sqlite3
step libcrypto libcrypto
step freetype freetype
done_steps
step harfbuzz harfbuzz
step SDL2_image sdl2_image
step SDL2_ttf sdl2_ttf
step SDL2_mixer sdl2_mixer
done_steps
rm -rf "$W"
touch "$prefix/.done"
mv -T "$prefix" "$final"
echo "$final"

#!/usr/bin/env bash
# Builds the game for a browser into build/web/: index.html, game.js, game.wasm and game.data (the
# packaged assets). The libraries come from Debian's source packages, built once with emcc and kept in
# build/web-libs/ under a key of their versions; a second build compiles only the game.
#   tools/web/build.sh            (MIRRORHOP_WEB_JOBS=N to use fewer cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
out="$root/build/web"
libs="$root/build/web-libs"
for tool in emcc emcmake apt-get; do
    command -v "$tool" >/dev/null || { echo "tools/web/build.sh: $tool is missing (tools/install-deps.sh installs emscripten)" >&2; exit 2; }
done
# emcc's link runs the machine's node, which does not look in Debian's own module folder.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
tools/web/sources.sh "$libs"
prefix="$(tools/web/libs.sh "$libs")"
# The game is compiled against a name that stays when the libraries are rebuilt (its flags stay too).
ln -sfn "$prefix" "$libs/current"
json="$libs/json"
if [ ! -f "$json/nlohmann/json.hpp" ]; then
    mkdir -p "$json" && cp -r /usr/include/nlohmann "$json/"
fi
emcmake cmake -S tools/web -B build/web-game -DCMAKE_BUILD_TYPE=Release -DMH_LIBS="$libs/current" -DMH_JSON="$json" >/dev/null
cmake --build build/web-game -j"${MIRRORHOP_WEB_JOBS:-$(nproc)}"
mkdir -p "$out"
cp build/web-game/game.js build/web-game/game.wasm build/web-game/game.data tools/web/index.html "$out/"
echo "web build: $out"

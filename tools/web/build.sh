#!/usr/bin/env bash
# Builds the game for a browser into build/web/: the page, the game's script, wasm and data (the
# packaged assets) named by their content, the offline copy's worker, the manifest and the icons, each
# with a compressed twin (tools/web/package.py). The libraries come from Debian's source packages, built
# once per machine and user with emcc and kept outside the clone, in
# ${XDG_CACHE_HOME:-$HOME/.cache}/mirrorhop/web-libs/ under a key of their versions (MIRRORHOP_WEB_LIBS
# names another folder), so a fresh clone compiles only the game; build/web-libs/current points at the
# ones in use.
#   tools/web/build.sh            (MIRRORHOP_WEB_JOBS=N to use fewer cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
out="$root/build/web"
libs="$root/build/web-libs"
cache="${MIRRORHOP_WEB_LIBS:-${XDG_CACHE_HOME:-$HOME/.cache}/mirrorhop/web-libs}"
for tool in emcc emcmake apt-get; do
    command -v "$tool" >/dev/null || { echo "tools/web/build.sh: $tool is missing (tools/install-deps.sh installs emscripten)" >&2; exit 2; }
done
# emcc's link runs the machine's node, which does not look in Debian's own module folder.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
mkdir -p "$cache" "$libs"
# Builds side by side (from this clone or another) share the folder: one fetches and builds, the others
# wait for it and then find the libraries there.
prefix="$(
    exec 9>"$cache/lock"
    flock 9 || exit 1
    tools/web/sources.sh "$cache" >&2
    tools/web/libs.sh "$cache"
)"
# The game is compiled against a name that stays when the libraries are rebuilt (its flags stay too).
ln -sfn "$prefix" "$libs/current"
json="$libs/json"
if [ ! -f "$json/nlohmann/json.hpp" ]; then
    mkdir -p "$json" && cp -r /usr/include/nlohmann "$json/"
fi
emcmake cmake -S tools/web -B build/web-game -DCMAKE_BUILD_TYPE=Release -DMH_LIBS="$libs/current" -DMH_JSON="$json" >/dev/null
cmake --build build/web-game -j"${MIRRORHOP_WEB_JOBS:-$(nproc)}"
# Debian's own Python, which has brotli (python3-brotli); another one earlier on PATH may not.
/usr/bin/python3 tools/web/package.py build/web-game "$out"

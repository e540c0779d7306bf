#!/usr/bin/env bash
# The web smoke test: builds the browser version (its libraries built once per machine, see
# tools/web/build.sh), installs puppeteer-core into build/web-node, and plays the page in headless Chromium
# from a real leaderboard server; the server and Chromium take free ports and folders of their own.
# Skipped (exit 77) only when ./test was told to leave it out (MIRRORHOP_TEST_WEB=off, from
# ./test --no-browser); a missing emscripten or Chromium fails it.
#   tests/web/smoke.sh SERVER_BIN DESKTOP_BIN [--figures]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
server="${1:?mirrorhop-server}" desktop="${2:?mirrorhop}"
shift 2
if [ "${MIRRORHOP_TEST_WEB:-}" = off ]; then
    printf 'Skipped\nthe browser build left out by ./test --no-browser\n'
    exit 77
fi
for tool in emcc chromium node npm; do
    if ! command -v "$tool" >/dev/null; then
        echo "web smoke test: $tool is missing (tools/install-deps.sh installs emscripten and chromium;" \
            "./test --no-browser leaves this test out)" >&2
        exit 1
    fi
done
"$root/tools/web/build.sh"
node_dir="$root/build/web-node"
mkdir -p "$node_dir"
if ! cmp -s "$here/package-lock.json" "$node_dir/package-lock.json" || [ ! -d "$node_dir/node_modules/puppeteer-core" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
    # puppeteer-core brings no browser of its own: the page runs in the machine's Chromium.
    (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/smoke.mjs" "$node_dir/"
exec node "$node_dir/smoke.mjs" --server "$server" --web "$root/build/web" --desktop "$desktop" \
    --package "$root/tools/web/package.py" --out "$root/build/web-shots" "$@"

#!/usr/bin/env bash
# Runs recorded by one build re-play to the last bit on the other: 200 runs played by the bot in the
# browser build's WebAssembly (build/web-game/mirrorhop-replays.js, the page's code compiled into the replay
# tool, run by node on the machine's files) are re-played by the desktop build's verifier, and 200
# recorded by the desktop build are re-played by the browser build's. A run agrees when it ends at its
# step with its total, and every checkpoint of its state is the recorded one. The float functions'
# answers are compared first, bit for bit. The browser build is made by the Web.Build test before this.
# Skipped (exit 77) only when ./test was told to leave the browser out (MIRRORHOP_TEST_WEB=off).
#   tests/web/replays.sh DESKTOP_REPLAYS_BIN [RUNS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
desktop="${1:?mirrorhop-replays}" runs="${2:-200}"
if [ "${MIRRORHOP_TEST_WEB:-}" = off ]; then
    printf 'Skipped\nthe browser build left out by ./test --no-browser\n'
    exit 77
fi
command -v node >/dev/null || { echo "replays test: node is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
browser="$root/build/web-game/mirrorhop-replays.js"
[ -f "$browser" ] || { echo "replays test: $browser is missing (tools/web/build.sh builds it)" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/mirrorhop-replays.XXXXXX")"
trap 'rm -rf "$work"' EXIT
assets="$root/assets"
# This emscripten's loader fetches its wasm when node has fetch, which cannot read a file's path.
web() { node --no-experimental-fetch "$browser" "$@"; }
status=0

web floats >"$work/floats.browser"
"$desktop" floats >"$work/floats.desktop"
if ! cmp -s "$work/floats.browser" "$work/floats.desktop"; then
    echo "the float functions give other bits in the browser build (left) than on the desktop (right):"
    paste "$work/floats.browser" "$work/floats.desktop"
    status=1
fi

mkdir "$work/browser" "$work/desktop"
started=$SECONDS
web record --assets "$assets" "$work/browser" 1 "$runs" >"$work/record.browser" 2>&1 &
browser_pid=$!
"$desktop" record --assets "$assets" "$work/desktop" 1 "$runs" >"$work/record.desktop" 2>&1 ||
    { echo "recording on the desktop failed:"; cat "$work/record.desktop"; exit 1; }
wait "$browser_pid" || { echo "recording in the browser build failed:"; cat "$work/record.browser"; exit 1; }
echo "browser build: $(cat "$work/record.browser")"
echo "desktop build: $(cat "$work/record.desktop")"

web verify --assets "$assets" "$work/desktop" >"$work/verify.browser" 2>&1 &
browser_pid=$!
"$desktop" verify --assets "$assets" "$work/browser" >"$work/verify.desktop" 2>&1 || status=1
wait "$browser_pid" || status=1
echo "recorded in the browser build, re-played on the desktop:"
sed 's/^/    /' "$work/verify.desktop"
echo "recorded on the desktop, re-played in the browser build:"
sed 's/^/    /' "$work/verify.browser"
echo "$((SECONDS - started)) s for both"
exit "$status"

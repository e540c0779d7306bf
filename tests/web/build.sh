#!/usr/bin/env bash
# Builds the browser version (tools/web/build.sh) once, before the browser tests that use it run side by
# side. Skipped (exit 77) only when ./test was told to leave the browser out (MIRRORHOP_TEST_WEB=off); a
# missing emscripten fails it.
set -euo pipefail
if [ "${MIRRORHOP_TEST_WEB:-}" = off ]; then
    printf 'Skipped\nthe browser build left out by ./test --no-browser\n'
    exit 77
fi
exec "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/web/build.sh"

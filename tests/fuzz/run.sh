#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each for SECONDS
# from its seed corpus (tests/fuzz/corpus/<target>; what a run finds is kept in the build folder, not
# in the corpus). Any crash, sanitizer report, leak or time-out fails. Usage: run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DMIRRORHOP_FUZZ=ON -DMIRRORHOP_WITH_SERVER=OFF >/dev/null
targets=(settings script rows files promo picture oauth)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}"
export ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
    found="$build/tests/fuzz/found-$target"
    mkdir -p "$found"
    echo "fuzz: $target for ${seconds} s"
    # Inputs of up to 64 KB, the largest reply the game reads whole; one input may take a second.
    status=0
    "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=1 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$found/" "$found" "tests/fuzz/corpus/$target" >"$found.log" 2>&1 ||
        status=$?
    grep -E "^Done [0-9]+ runs" "$found.log" || true
    if ((status != 0)); then
        tail -40 "$found.log"
        echo "fuzz: $target failed; the input is in $found/"
        exit 1
    fi
done

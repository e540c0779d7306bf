# Sourced by the benchmark scripts: installs what is missing and builds the given targets in Release
# into $build (BUILD_DIR, default build/release), from the repository's top folder.
build=${BUILD_DIR:-build/release}
tools/install-deps.sh >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null

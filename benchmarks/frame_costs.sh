#!/usr/bin/env bash
# Drawn-frame costs per scene: the autoplay bot plays MINUTES virtual minutes with every frame drawn by
# the software renderer, once at 480x854 and once at 1080x1920, and the drawing alone of each frame is
# timed (median, p99 and worst per scene, from the --stats summary). The machine's load is printed
# beside each size, since other work on the machine slows every figure.
#   [BUILD_DIR=build/release] benchmarks/frame_costs.sh [MINUTES] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
out=${2:-build/frame-costs}
source benchmarks/build_release.sh mirrorhop
rm -rf "$out"
mkdir -p "$out"
for size in 480x854 1080x1920; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "$build"/mirrorhop --headless --size "$size" --fps 60 \
        --offline --autoplay --render-frames --until $((minutes * 60000)) --data-dir "$out/data-$size" \
        --stats "$out/stats-$size.jsonl" --trace "$out/trace-$size.jsonl" 2>"$out/stderr-$size.txt"
    python3 - "$out" "$size" "$load" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import json, sys
out, size, load0, load1 = sys.argv[1:]
summary = [json.loads(l) for l in open(f"{out}/stats-{size}.jsonl") if '"summary"' in l][-1]
events = [json.loads(l) for l in open(f"{out}/trace-{size}.jsonl")]
print(f"{size} (load {load0} before, {load1} after; drawing alone, ms)")
print(f"  {'scene':14} {'frames':>7} {'median':>7} {'p99':>7} {'max':>7}")
for scene, f in summary["drawnFrames"].items():
    print(f"  {scene:14} {f['frames']:7d} {f['medianUs'] / 1000:7.2f} {f['p99Us'] / 1000:7.2f} {f['maxUs'] / 1000:7.2f}")
PY
done

#!/usr/bin/env bash
# Frames per second of the headless game with every frame drawn (software renderer, 480x854), over
# the seconds of bonus time, the busiest screen, and over the rest of the runs: the autoplay bot plays
# for MINUTES virtual minutes and each second's median frame cost gives its frame rate.
#   [BUILD_DIR=build/release] benchmarks/game_render_fps.sh [MINUTES] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
out=${2:-build/render-fps}
source benchmarks/build_release.sh mirrorhop
rm -rf "$out"
mkdir -p "$out"
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "$build"/mirrorhop --headless --size 480x854 --fps 60 \
    --offline --autoplay --render-frames --until $((minutes * 60000)) --data-dir "$out/data" \
    --stats "$out/stats.jsonl" --trace "$out/trace.jsonl" 2>"$out/stderr.txt"
python3 - "$out" <<'PY'
import json, statistics, sys
out = sys.argv[1]
sys.path.insert(0, "benchmarks")
from bonus_spans import bonus_spans
spans = bonus_spans(out + "/trace.jsonl")
seconds = [json.loads(l) for l in open(out + "/stats.jsonl") if '"summary"' not in l]
def in_bonus(t):
    return any(a + 1000 <= t <= b for a, b in spans)
bonus = [1e6 / s["stepMedianUs"] for s in seconds if s["scene"] == "game" and in_bonus(s["t"])]
play = [1e6 / s["stepMedianUs"] for s in seconds if s["scene"] == "game" and not in_bonus(s["t"])]
print(f"bonus spans: {len(spans)}, seconds measured in bonus time: {len(bonus)}")
if bonus:
    print(f"bonus time: median {statistics.median(bonus):.0f} fps, worst second {min(bonus):.0f} fps")
if play:
    print(f"other play: median {statistics.median(play):.0f} fps, worst second {min(play):.0f} fps")
PY

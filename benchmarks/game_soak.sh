#!/usr/bin/env bash
# A 10-minute autoplay soak of the whole game, headless at 60 virtual fps: the bot goes from the main
# menu through how-to-play and the tutorial into runs and plays again after each result. Prints the cost
# of a logic step (median, p99, p99.9, max, in µs) and the display-tree, timer, tween, body and memory
# figures at the end of the first minute and at their peak after it (growth shows as a difference).
#   [BUILD_DIR=build/release] benchmarks/game_soak.sh [MINUTES] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
out=${2:-build/soak}
source benchmarks/build_release.sh mirrorhop
rm -rf "$out"
mkdir -p "$out"
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "$build"/mirrorhop --headless --size 480x800 --fps 60 \
    --offline --autoplay --until $((minutes * 60000)) --data-dir "$out/data" --stats "$out/stats.jsonl" \
    --trace "$out/trace.jsonl" 2>"$out/stderr.txt"
python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
lines = [json.loads(l) for l in open(out + "/stats.jsonl")]
summary = lines[-1]
per = [l for l in lines if not l.get("summary")]
runs = sum(1 for l in open(out + "/trace.jsonl") if '"ev":"run-over"' in l)
levels = [json.loads(l)["level"] for l in open(out + "/trace.jsonl") if '"ev":"run-over"' in l]
print(f"steps {summary['steps']}: median {summary['stepMedianUs']} us, p99 {summary['stepP99Us']} us, "
      f"p99.9 {summary['stepP999Us']} us, max {summary['stepMaxUs']} us")
print(f"runs ended: {runs}, levels reached: {levels}")
first = [l for l in per if l["t"] <= 60000]
later = [l for l in per if l["t"] > 60000]
for key in ["objects", "timers", "tweens", "bodies", "timerStash", "transitionStash", "rssKb"]:
    a = max(l[key] for l in first)
    b = max(l[key] for l in later) if later else a
    last = per[-1][key]
    print(f"{key:16s} peak in minute 1: {a:7d}   peak after: {b:7d}   at the end: {last:7d}")
PY

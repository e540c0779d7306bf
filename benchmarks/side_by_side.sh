#!/usr/bin/env bash
# The game beside its floor, in one sitting, with the machine's load printed beside every figure:
#   start to first frame   the floor program (floor_start: SDL2 init, a hidden 480x854 window and a
#                          software renderer, audio open, one picture, one font, one frame drawn and
#                          saved) and the headless game (start-up, first frame drawn into a 480x854
#                          shot), alternating, RUNS times each: the time until the PNG is written
#   whole process          the same runs, from the start until the process has exited; exit apart
#   logic step             engine_bench's BM_FrameUpdate against BM_FloorFrameUpdate (flat arrays and
#                          plain Box2D doing the same work), median of RUNS repetitions
#   drawn frame            the autoplay bot with every frame drawn: the game at 1080x1920 and bonus
#                          time at 480x854 (drawing alone, median and p99)
#   scene change           the worst logic step of the seconds in which a scene is entered (the bot
#                          going from the result screen into a run and back), no drawing
#   [BUILD_DIR=build/release] [RUNS=7] [MINUTES=4] benchmarks/side_by_side.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
minutes=${MINUTES:-4}
source benchmarks/build_release.sh mirrorhop floor_start engine_bench
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
echo "machine: $(nproc) cores usable here ($(getconf _NPROCESSORS_ONLN) online); load at the start $(cut -d' ' -f1-3 /proc/loadavg)"

# ---------------------------------------------------------------- start and exit
python3 - "$build" "$work" "$runs" <<'PY'
import ctypes, os, select, statistics, struct, subprocess, sys, time
build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
libc = ctypes.CDLL(None, use_errno=True)
IN_CLOSE_WRITE = 0x8

def timed(cmd, shots):
    """Runs cmd; returns (ms until a PNG is closed in shots, ms until the process is gone)."""
    os.makedirs(shots, exist_ok=True)
    fd = libc.inotify_init1(os.O_NONBLOCK)
    libc.inotify_add_watch(fd, shots.encode(), IN_CLOSE_WRITE)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = None
    while first is None:
        r, _, _ = select.select([fd], [], [], 0.0005)
        if r:
            data = os.read(fd, 4096)
            names = []
            off = 0
            while off < len(data):
                _, mask, _, n = struct.unpack_from("iIII", data, off)
                names.append(data[off + 16: off + 16 + n].rstrip(b"\0"))
                off += 16 + n
            if any(n.endswith(b".png") for n in names):
                first = time.monotonic()
        elif p.poll() is not None:
            first = time.monotonic()
    p.wait()
    end = time.monotonic()
    os.close(fd)
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed with {p.returncode}")
    return (first - t0) * 1000, (end - t0) * 1000

script = os.path.join(work, "first.txt")
open(script, "w").write("17 shot first\n")
floor, game = {"first": [], "whole": []}, {"first": [], "whole": []}
loads = []
for i in range(runs):
    for who, into in (("floor", floor), ("game", game)):
        shots = os.path.join(work, f"{who}-{i}")
        if who == "floor":
            cmd = [f"{build}/benchmarks/floor_start", "assets", os.path.join(shots, "first.png")]
        else:
            cmd = [f"{build}/mirrorhop", "--headless", "--offline", "--size", "480x854", "--script", script,
                   "--shots", shots, "--data-dir", os.path.join(work, f"data-{i}")]
        a, b = timed(cmd, shots)
        into["first"].append(a)
        into["whole"].append(b)
    loads.append(os.getloadavg()[0])
m = statistics.median
print(f"start and exit: {runs} runs each, alternating (load {min(loads):.1f} to {max(loads):.1f})")
for label, key in (("start to first frame saved, headless 480x854", "first"), ("whole process start and exit", "whole")):
    f, g = m(floor[key]), m(game[key])
    print(f"  {label:46} game {g:6.1f} ms  floor {f:6.1f} ms  ratio {g / f:4.2f}")
fe = m([w - s for w, s in zip(floor["whole"], floor["first"])])
ge = m([w - s for w, s in zip(game["whole"], game["first"])])
print(f"  {'exit after the frame (apart)':46} game {ge:6.1f} ms  floor {fe:6.1f} ms")
PY

# ---------------------------------------------------------------- logic step
load=$(cut -d' ' -f1 /proc/loadavg)
"$build"/benchmarks/engine_bench --benchmark_filter='BM_(Floor)?FrameUpdate$' --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null >"$work/bench.json"
python3 - "$work/bench.json" "$load" <<'PY'
import json, sys
rows = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b["aggregate_name"] == "median"}
g, f = rows["BM_FrameUpdate"], rows["BM_FloorFrameUpdate"]
print(f"logic step, 1,000 objects + 500 tweens + 50 timers + 50 bodies + a tap (load {sys.argv[2]})")
print(f"  {'engine_bench median':46} game {g:6.1f} µs  floor {f:6.1f} µs  ratio {g / f:4.2f}")
PY

# ---------------------------------------------------------------- drawn frames and scene changes
for size in 1080x1920 480x854; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    "$build"/mirrorhop --headless --size "$size" --offline --autoplay --render-frames --until $((minutes * 60000)) \
        --data-dir "$work/draw-$size" --stats "$work/draw-$size.jsonl" --trace "$work/draw-$size-trace.jsonl" 2>/dev/null
    echo "$load" >"$work/draw-$size.load"
done
load=$(cut -d' ' -f1 /proc/loadavg)
"$build"/mirrorhop --headless --offline --autoplay --until 600000 --data-dir "$work/soak" \
    --stats "$work/soak.jsonl" --trace "$work/soak-trace.jsonl" 2>/dev/null
python3 - "$work" "$load" <<'PY'
import json, statistics, sys
work, soakLoad = sys.argv[1], sys.argv[2]
def lines(p):
    return [json.loads(l) for l in open(p)]
sys.path.insert(0, "benchmarks")
from bonus_spans import bonus_spans
big = lines(f"{work}/draw-1080x1920.jsonl")
game = big[-1]["drawnFrames"]["game"]
print(f"drawn frame, game at 1080x1920, software renderer (load {open(work + '/draw-1080x1920.load').read().strip()})")
print(f"  {'median / p99 / worst':46} {game['medianUs'] / 1000:.2f} / {game['p99Us'] / 1000:.2f} / {game['maxUs'] / 1000:.2f} ms  (goal 4 / 6)")
small = lines(f"{work}/draw-480x854.jsonl")
spans = bonus_spans(f"{work}/draw-480x854-trace.jsonl")
inBonus = [s["drawMedianUs"] for s in small if "summary" not in s and s["scene"] == "game"
           and any(a + 1000 <= s["t"] <= b for a, b in spans)]
print(f"drawn frame, bonus time at 480x854 (load {open(work + '/draw-480x854.load').read().strip()})")
if inBonus:
    med = statistics.median(inBonus)
    print(f"  {'median of the seconds in bonus time':46} {med / 1000:.2f} ms ({1e6 / med:.0f} fps)  (goal 0.8 ms)")
else:
    print("  no bonus time in the run (give MINUTES=5 or more)")
soak = [s for s in lines(f"{work}/soak.jsonl") if "summary" not in s]
worst = []
for prev, cur in zip(soak, soak[1:]):
    if cur["scene"] != prev["scene"]:
        worst.append((cur["stepMaxUs"], cur["scene"], cur["t"]))
print(f"worst logic step of a scene change, 10 virtual minutes of autoplay (load {soakLoad})")
if worst:
    w = max(worst)
    med = statistics.median(x[0] for x in worst)
    print(f"  {'worst / median over ' + str(len(worst)) + ' changes':46} {w[0] / 1000:.2f} / {med / 1000:.2f} ms (worst entering {w[1]})  (goal 0.5 ms)")
print(f"resident memory, 10 minutes: first second {soak[0]['rssKb'] / 1024:.1f} MB, last {soak[-1]['rssKb'] / 1024:.1f} MB")
PY
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"

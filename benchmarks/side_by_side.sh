#!/usr/bin/env bash
# The game beside its floor, in one sitting, with the machine's load printed beside every figure:
#   start to first frame   the floor program (floor_start: SDL2 init, a hidden 480x854 window and a
#                          software renderer, audio open, one picture, one font, one frame drawn and
#                          saved) and the headless game (a returning player's start-up, first frame
#                          drawn into a 480x854 shot), alternating, RUNS times each: the time until the
#                          PNG file is created, which both do once the frame is drawn and read back,
#                          before they encode it (the encoding costs the same on both sides and is not
#                          start-up)
#   whole process          the same runs, from the start until the process has exited; exit apart
#   logic step             engine_bench's BM_FrameUpdate against BM_FloorFrameUpdate (flat arrays and
#                          plain Box2D doing the same work), median of RUNS repetitions
#   drawn frame            the autoplay bot with every frame drawn: the game at 1080x1920 and bonus
#                          time at 480x854, and the main menu left alone for 30 s at 1080x1920
#                          (drawing alone, median and p99)
#   scene change           the steps that start or end a change of scene (the bot going from the
#                          result screen into a run and back), no drawing; beside it the worst step of
#                          the seconds in which a scene is entered, as the figure was taken before
#   memory                 resident memory over the same 10 virtual minutes: the peak of minutes 7-8
#                          against the peak of minutes 9-10, both after the warm-up
#   [BUILD_DIR=build/release] [RUNS=7] [MINUTES=4] [CORES=11-14] [GAME=...] [BENCH=...] \
#       benchmarks/side_by_side.sh
# CORES pins every program to those cores (taskset); GAME and BENCH measure other builds of the game
# and of engine_bench against the same floor (a build from before a change, say).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
minutes=${MINUTES:-4}
source benchmarks/build_release.sh mirrorhop floor_start engine_bench
game=${GAME:-$build/mirrorhop}
bench=${BENCH:-$build/benchmarks/engine_bench}
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "$CORES")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
echo "machine: $(nproc) cores usable here ($(getconf _NPROCESSORS_ONLN) online); load at the start $(cut -d' ' -f1-3 /proc/loadavg)"

# ---------------------------------------------------------------- start and exit
python3 - "$build" "$work" "$runs" "$game" "${CORES:-}" <<'PY'
import ctypes, os, select, statistics, struct, subprocess, sys, time
build, work, runs, game_bin, cores = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
pin = ["taskset", "-c", cores] if cores else []
libc = ctypes.CDLL(None, use_errno=True)
IN_CREATE = 0x100

def timed(cmd, shots):
    """Runs cmd; returns (ms until a PNG is created in shots, ms until the process is gone)."""
    os.makedirs(shots, exist_ok=True)
    fd = libc.inotify_init1(os.O_NONBLOCK)
    libc.inotify_add_watch(fd, shots.encode(), IN_CREATE)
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
# A returning player's start: each run's documents folder holds the store of an earlier, untimed run
# (the first start of all also copies the seed database and syncs it, once per install).
for i in range(runs):
    subprocess.run(pin + [game_bin, "--headless", "--offline", "--size", "480x854", "--script", script,
                          "--shots", os.path.join(work, f"warm-{i}"), "--data-dir", os.path.join(work, f"data-{i}")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
for i in range(runs):
    for who, into in (("floor", floor), ("game", game)):
        shots = os.path.join(work, f"{who}-{i}")
        if who == "floor":
            cmd = pin + [f"{build}/benchmarks/floor_start", "assets", os.path.join(shots, "first.png")]
        else:
            cmd = pin + [game_bin, "--headless", "--offline", "--size", "480x854", "--script", script,
                   "--shots", shots, "--data-dir", os.path.join(work, f"data-{i}")]
        a, b = timed(cmd, shots)
        into["first"].append(a)
        into["whole"].append(b)
    loads.append(os.getloadavg()[0])
m = statistics.median
print(f"start and exit: {runs} runs each, alternating (load {min(loads):.1f} to {max(loads):.1f})")
for label, key in (("start to first frame drawn, headless 480x854", "first"), ("whole process start and exit", "whole")):
    f, g = m(floor[key]), m(game[key])
    print(f"  {label:46} game {g:6.1f} ms  floor {f:6.1f} ms  ratio {g / f:4.2f}")
fe = m([w - s for w, s in zip(floor["whole"], floor["first"])])
ge = m([w - s for w, s in zip(game["whole"], game["first"])])
print(f"  {'exit after the frame (apart)':46} game {ge:6.1f} ms  floor {fe:6.1f} ms")
PY

# ---------------------------------------------------------------- logic step
load=$(cut -d' ' -f1 /proc/loadavg)
"${pin[@]}" "$bench" --benchmark_filter='BM_(Floor)?FrameUpdate$' --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null >"$work/bench.json"
python3 - "$work/bench.json" "$load" <<'PY'
import json, sys
rows = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b["aggregate_name"] == "median"}
g, f = rows["BM_FrameUpdate"], rows["BM_FloorFrameUpdate"]
print(f"logic step, 1,000 objects + 500 tweens + 50 timers + 50 bodies + a tap (load {sys.argv[2]})")
print(f"  {'engine_bench median':46} game {g:6.1f} µs  floor {f:6.1f} µs  ratio {g / f:4.2f}")
print("  (both step Box2D 2.4, whose island timers read the clock, gettimeofday, several times a step:")
print("   about a third of either step, the same on both sides)")
PY

# ---------------------------------------------------------------- drawn frames and scene changes
load=$(cut -d' ' -f1 /proc/loadavg)
"${pin[@]}" "$game" --headless --size 1080x1920 --offline --render-frames --until 30000 --data-dir "$work/menu" \
    --stats "$work/menu.jsonl" 2>/dev/null
echo "$load" >"$work/menu.load"
for size in 1080x1920 480x854; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    "${pin[@]}" "$game" --headless --size "$size" --offline --autoplay --render-frames --until $((minutes * 60000)) \
        --data-dir "$work/draw-$size" --stats "$work/draw-$size.jsonl" --trace "$work/draw-$size-trace.jsonl" 2>/dev/null
    echo "$load" >"$work/draw-$size.load"
done
load=$(cut -d' ' -f1 /proc/loadavg)
"${pin[@]}" "$game" --headless --offline --autoplay --until 600000 --data-dir "$work/soak" \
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
print(f"  {'median / p99 / worst':46} {game['medianUs'] / 1000:.2f} / {game['p99Us'] / 1000:.2f} / {game['maxUs'] / 1000:.2f} ms  (goal 2.5 / 5)")
menu = lines(f"{work}/menu.jsonl")[-1]["drawnFrames"].get("mainMenu")
print(f"drawn frame, main menu at 1080x1920, 30 s alone (load {open(work + '/menu.load').read().strip()})")
if menu:
    print(f"  {'median / p99 / worst':46} {menu['medianUs'] / 1000:.2f} / {menu['p99Us'] / 1000:.2f} / {menu['maxUs'] / 1000:.2f} ms  (goal 4.2)")
small = lines(f"{work}/draw-480x854.jsonl")
spans = bonus_spans(f"{work}/draw-480x854-trace.jsonl")
inBonus = [s["drawMedianUs"] for s in small if "summary" not in s and s["scene"] == "game"
           and any(a + 1000 <= s["t"] <= b for a, b in spans)]
print(f"drawn frame, bonus time at 480x854 (load {open(work + '/draw-480x854.load').read().strip()})")
if inBonus:
    med = statistics.median(inBonus)
    print(f"  {'median of the seconds in bonus time':46} {med / 1000:.2f} ms ({1e6 / med:.0f} fps)  (goal 0.65 ms)")
else:
    print("  no bonus time in the run (give MINUTES=5 or more)")
soak = [s for s in lines(f"{work}/soak.jsonl") if "summary" not in s]
print(f"logic steps of a scene change, 10 virtual minutes of autoplay (load {soakLoad})")
own = [(s["changeStepMaxUs"], s["scene"]) for s in soak if "changeStepMaxUs" in s]
if own:
    w = max(own)
    med = statistics.median(x[0] for x in own)
    print(f"  {'the changes own steps: worst / median of ' + str(len(own)) + ' s':46} {w[0] / 1000:.2f} / {med / 1000:.2f} ms (worst in {w[1]})  (goal 0.5 ms)")
worst = []
for prev, cur in zip(soak, soak[1:]):
    if cur["scene"] != prev["scene"]:
        worst.append((cur["stepMaxUs"], cur["scene"], cur["t"]))
if worst:
    w = max(worst)
    med = statistics.median(x[0] for x in worst)
    print(f"  {'worst step of the second: worst / median of ' + str(len(worst)):46} {w[0] / 1000:.2f} / {med / 1000:.2f} ms (worst entering {w[1]})")
def peak(a, b):
    return max((s["rssKb"] for s in soak if a * 60000 < s["t"] <= b * 60000), default=0) / 1024
print(f"resident memory after the warm-up: peak of minutes 7-8 {peak(6, 8):.1f} MB, of minutes 9-10 {peak(8, 10):.1f} MB")
PY
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"

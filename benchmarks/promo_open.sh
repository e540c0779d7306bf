#!/usr/bin/env bash
# The cross-promotion layer's opening with 10 games (benchmarks/promo10.json, the sample pictures),
# headless at 480x854 and 60 fps against the local leaderboard server: the main menu's more-games
# button at 2.1 s (once it has flown in), then 8 s of opening, rows and picture downloads. Run twice: logic steps only (their p99
# per virtual second), and with every frame drawn (the worst drawn frame). Replies are waited for within
# the step that delivers them (the harness's blocking HTTP), so loopback transfer time counts as well.
#   [BUILD_DIR=build/release] [PORT=18591] benchmarks/promo_open.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/promo-open}
build=${BUILD_DIR:-build/release}
port=${PORT:-18591}
tools/install-deps.sh >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target mirrorhop mirrorhop-server >/dev/null
rm -rf "$out"
mkdir -p "$out"
"$build"/server/mirrorhop-server --listen "127.0.0.1:$port" --db "$out/leaderboard.db" \
    --promo benchmarks/promo10.json --static server/sample/promo >"$out/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
printf '{"LEADERBOARD_SERVER_URL":"http://127.0.0.1:%s/","PROMO_LIST_URL":"http://127.0.0.1:%s/","NET_PROBE_URL":"http://127.0.0.1:%s/health"}\n' \
    "$port" "$port" "$port" >"$out/config.json"
printf '2100 press images/icons/wall.png\n10100 quit\n' >"$out/script.txt"
for mode in logic drawn; do
    extra=()
    [ "$mode" = drawn ] && extra=(--render-frames)
    SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "$build"/mirrorhop --headless --size 480x854 --fps 60 \
        --config "$out/config.json" --data-dir "$out/data-$mode" --script "$out/script.txt" \
        --stats "$out/$mode.jsonl" --trace "$out/trace-$mode.jsonl" "${extra[@]}" 2>"$out/stderr-$mode.txt"
done
python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
def window(mode):
    # The seconds from the press (2.1 s) to the end: the opening, the reply, the rows and the pictures.
    return [json.loads(l) for l in open(f"{out}/{mode}.jsonl") if '"summary"' not in l and json.loads(l)["t"] > 2000]
rows = [json.loads(l) for l in open(f"{out}/trace-logic.jsonl") if '"promo"' in l]
print("promo rows built:", max(r.get("rows", 0) for r in rows))
logic, drawn = window("logic"), window("drawn")
print(f"logic step p99 (worst second of the opening): {max(s['stepP99Us'] for s in logic) / 1000:.3f} ms")
print(f"logic step worst: {max(s['stepMaxUs'] for s in logic) / 1000:.3f} ms")
print(f"drawn frame worst (logic + drawing): {max(s['stepMaxUs'] for s in drawn) / 1000:.2f} ms, "
      f"p99 of the worst second {max(s['stepP99Us'] for s in drawn) / 1000:.2f} ms")
PY

#!/usr/bin/env bash
# Start-up to the first frame in headless mode (every sound loaded, the store opened, the first logic
# frame run and drawn into a 480x854 shot): median wall time of 5 runs and the peak memory, from
# /usr/bin/time -v. SIZE=1080x1920 measures a phone-sized shot (its PNG encoding costs about 90 ms).
set -euo pipefail
bin="${1:-build/release/mirrorhop}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
size="${SIZE:-480x854}"
echo "17 shot first" > "$work/s.txt"
times=()
for i in 1 2 3 4 5; do
    rm -rf "$work/data" "$work/shots"
    SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy /usr/bin/time -v "$bin" --headless --offline --size "$size" \
        --script "$work/s.txt" --shots "$work/shots" --data-dir "$work/data" 2> "$work/time.txt"
    wall=$(grep 'Elapsed (wall clock)' "$work/time.txt" | awk '{print $NF}')
    rss=$(grep 'Maximum resident' "$work/time.txt" | awk '{print $NF}')
    secs=$(echo "$wall" | awk -F: '{ if (NF==2) print $1*60+$2; else print $1*3600+$2*60+$3 }')
    times+=("$secs")
    echo "run $i: ${secs}s, peak ${rss} KiB"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
echo "median start-up to first frame: ${median}s"

#!/usr/bin/env bash
# A monkey and a bot on the game: runs the given binary headless, first autoplayed, then with a seeded
# script of random touches, drags, suspends and network changes all over the screen. Any crash,
# sanitizer report or non-zero exit fails. Usage: monkey.sh BINARY [SECONDS_OF_GAME]
set -euo pipefail
binary=$1
seconds=${2:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

"$binary" --headless --offline --autoplay --seed 7 --until $((seconds * 1000)) --data-dir "$work/bot" \
    --trace "$work/bot.jsonl"
echo "monkey: the bot played $(grep -c '"ev":"scene"' "$work/bot.jsonl") scenes in ${seconds} s of game"

RANDOM=42
t=0
{
    while ((t < seconds * 1000)); do
        t=$((t + 30 + RANDOM % 400))
        x=$((RANDOM % 480)) y=$((RANDOM % 854))
        case $((RANDOM % 20)) in
        0) echo "$t suspend"; t=$((t + 200 + RANDOM % 3000)); echo "$t resume" ;;
        1) echo "$t net $( ((RANDOM % 2)) && echo on || echo off)" ;;
        2 | 3) echo "$t down 1 $x $y"; echo "$((t + 40)) move 1 $(((x + RANDOM % 200) % 480)) $(((y + RANDOM % 300) % 854))"
               echo "$((t + 90)) up 1 $x $y"; t=$((t + 90)) ;;
        *) echo "$t tap $x $y" ;;
        esac
    done
    echo "$((t + 100)) quit"
} >"$work/monkey.txt"
"$binary" --headless --offline --seed 11 --script "$work/monkey.txt" --data-dir "$work/monkey" \
    --trace "$work/monkey.jsonl"
echo "monkey: $(wc -l <"$work/monkey.txt") random commands, $(grep -c '"ev":"scene"' "$work/monkey.jsonl") scenes"

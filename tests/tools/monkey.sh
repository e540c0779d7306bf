#!/usr/bin/env bash
# A monkey and a bot on the game: runs the given binary headless, first autoplayed, then with a seeded
# script of random touches, drags, suspends and network changes all over the screen. Any crash,
# sanitizer report or non-zero exit fails. With a leaderboard server binary, the monkey plays against
# one that this script starts on a free port of its own (so the online scenes are explored); without,
# every address it could reach is one that refuses. Nothing outside the machine is ever asked.
# Usage: monkey.sh BINARY [SECONDS_OF_GAME [SERVER_BINARY]]
set -euo pipefail
binary=$1
seconds=${2:-120}
server_binary=${3:-}
work=$(mktemp -d)
server_pid=
cleanup() {
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

# Port 9 (discard) on loopback refuses at once: the stand-in for a server that is not there.
base=http://127.0.0.1:9/
if [[ -n "$server_binary" ]]; then
    "$server_binary" --db "$work/leaderboard.db" --generate-players 40 --seed 3 2>/dev/null
    "$server_binary" --db "$work/leaderboard.db" --listen 127.0.0.1:0 2>"$work/server.log" &
    server_pid=$!
    for _ in $(seq 1 200); do
        port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log" | head -1)
        [[ -n "$port" ]] && break
        sleep 0.05
    done
    [[ -n "${port:-}" ]] || { echo "monkey: the leaderboard server did not start:"; cat "$work/server.log"; exit 1; }
    base=http://127.0.0.1:$port/
fi
cat >"$work/config.json" <<JSON
{"LEADERBOARD_SERVER_URL": "$base", "PROMO_LIST_URL": "$base", "NET_PROBE_URL": "${base}health",
 "GRAPH_URL": "$base", "FB_DEVICE_URL": "$base", "FB_DIALOG_URL": "$base", "PARSE_ENDPOINT": "$base",
 "SHARE_PICTURE": "${base}share.png", "TWITTER_API_URL": "${base}twitter",
 "TWITTER_REQUEST_TOKEN_URL": "${base}request_token", "TWITTER_AUTHORIZE_URL": "${base}authorize",
 "TWITTER_ACCESS_TOKEN_URL": "${base}access_token"}
JSON

"$binary" --headless --autoplay --seed 7 --until $((seconds * 1000)) --data-dir "$work/bot" \
    --config "$work/config.json" --trace "$work/bot.jsonl"
echo "monkey: the bot played $(grep -c '"ev":"scene"' "$work/bot.jsonl") scenes in ${seconds} s of game"

# A third of the monkey's moves aim at a button that may be showing (the ways online more often), so
# that it reaches every scene.
buttons=(play menu back back leaderboard leaderboard leaderboard sendScore sendScore custom custom login
    create facebook twitter sms email myPosition top20 myCountry world ok yes no rate musicOn sfxOn)
buttons=("${buttons[@]/#/images/icons/}")
buttons=("${buttons[@]/%/.png}")
fields=(username password repeat)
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
        4 | 5 | 6 | 7 | 10 | 11 | 12) echo "$t poke ${buttons[RANDOM % ${#buttons[@]}]}" ;;
        8) echo "$t poke alert-button-$((RANDOM % 2))" ;;
        9) echo "$t poke ${fields[RANDOM % ${#fields[@]}]}"; echo "$((t + 20)) text monkey$((RANDOM % 9))"; t=$((t + 20)) ;;
        *) echo "$t tap $x $y" ;;
        esac
    done
    echo "$((t + 100)) quit"
} >"$work/monkey.txt"
"$binary" --headless --seed 11 --script "$work/monkey.txt" --data-dir "$work/monkey" \
    --config "$work/config.json" --trace "$work/monkey.jsonl"
echo "monkey: $(wc -l <"$work/monkey.txt") random commands, $(grep -c '"ev":"scene"' "$work/monkey.jsonl") scenes," \
    "$(grep -c '"ev":"http"' "$work/monkey.jsonl") requests ($(grep -c '"name":"leaderboard"' \
    "$work/monkey.jsonl") leaderboard visits)"

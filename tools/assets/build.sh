#!/usr/bin/env bash
# Regenerates every runtime file under assets/ (pictures, sounds, music, fonts, flags) and
# src/app/countries.cpp from the sources in this folder, then the contact sheet.
# Reruns give the same bytes: PNGs carry no ancillary chunks, JPEGs no metadata, MP3s no ID3 tag.
#
#   tools/assets/build.sh            everything
#   tools/assets/build.sh pictures   one part: pictures, web (the browser version's icons), fonts, sounds,
#                                    flags or sheet
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/assets"
work="$here/.work"
FLAG_ICONS_VERSION=7.6.0

# ---------------------------------------------------------------- tools
need_debs=(librsvg2-bin imagemagick lame sox libsox-fmt-mp3 fonts-comic-neue fonts-roboto-unhinted)
missing=()
for p in "${need_debs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
CONVERT=/usr/bin/convert    # ImageMagick itself, never a wrapper earlier on PATH

mkdir -p "$work"
part="${1:-all}"
want() { [ "$part" = all ] || [ "$part" = "$1" ]; }

# Writes a PNG with IHDR, IDAT and IEND only (no dates, no gamma, no text), always 8-bit RGBA.
png_clean() { "$CONVERT" "$1" -strip -define png:exclude-chunks=all "PNG32:$2"; }

# render SVG WIDTH HEIGHT OUT.png: the file at that size and its @2x twin
render() {
    local svg="$1" w="$2" h="$3" dst="$4"
    local two="${dst%.png}@2x.png"
    mkdir -p "$(dirname "$dst")"
    rsvg-convert -w "$w" -h "$h" "$svg" -o "$work/r1.png"
    png_clean "$work/r1.png" "$dst"
    rsvg-convert -w $((w * 2)) -h $((h * 2)) "$svg" -o "$work/r2.png"
    png_clean "$work/r2.png" "$two"
}

# The app icon at 512 x 512 into $work/icon512.png: the play field backdrop with both characters
# standing on the centre line, as in a run.
app_icon() {
    rsvg-convert -w 512 -h 512 "$here/svg/rest/appIconBack.svg" -o "$work/icon.png"
    for who in mh2 mh; do
        layers=()
        for l in "" _eye _left_leg _right_leg; do
            rsvg-convert -w 216 -h 302 "$here/svg/rest/$who$l.svg" -o "$work/$who$l.png"
            layers+=("$work/$who$l.png")
        done
        "$CONVERT" "${layers[@]}" -background none -flatten "$work/$who-all.png"
    done
    "$CONVERT" "$work/icon.png" \
        "$work/mh2-all.png" -geometry +28+105 -composite \
        "$work/mh-all.png" -geometry +268+105 -composite "$work/icon512.png"
}

# ---------------------------------------------------------------- pictures
if want pictures; then
    echo "pictures"
    while read -r svg w h dst; do
        case "$svg" in ''|'#'*) continue ;; esac
        render "$here/svg/$svg" "$w" "$h" "$out/$dst"
    done < "$here/pictures.txt"

    app_icon
    png_clean "$work/icon512.png" "$out/images/rest/appIcon@2x.png"
    "$CONVERT" "$work/icon512.png" -filter Lanczos -resize 256x256 "$work/icon256.png"
    png_clean "$work/icon256.png" "$out/images/rest/appIcon.png"
    # the share picture: the same icon at 152 x 152, opaque
    "$CONVERT" "$work/icon512.png" -filter Lanczos -resize 152x152 -background '#333333' -alpha remove "$work/icon152.png"
    png_clean "$work/icon152.png" "$out/images/rest/Icon-76@2x.png"
fi

# ---------------------------------------------------------------- the browser version's icons
# Into tools/web/icons/ (the page's, not the game's: they stay out of its packaged resources): the
# installed game's icons at 192 and 512, a maskable one whose characters keep inside the middle 80 %
# that every launcher's mask leaves, the 180 x 180 opaque one a phone's home screen takes, and the
# tab's favicon at 16 and 32.
if want web; then
    echo "web icons"
    web="$root/tools/web/icons"
    mkdir -p "$web"
    app_icon
    "$CONVERT" "$work/icon512.png" -background '#333333' -alpha remove "$work/icon512o.png"
    png_clean "$work/icon512o.png" "$web/icon-512.png"
    "$CONVERT" "$work/icon512o.png" -filter Lanczos -resize 192x192 "$work/icon192.png"
    png_clean "$work/icon192.png" "$web/icon-192.png"
    "$CONVERT" "$work/icon512o.png" -filter Lanczos -resize 180x180 "$work/icon180.png"
    png_clean "$work/icon180.png" "$web/apple-touch-icon.png"
    # maskable: the whole icon shrunk to 72 % on the play field's grey, its centre line running on
    "$CONVERT" "$work/icon512o.png" -filter Lanczos -resize 368x368 "$work/icon368.png"
    "$CONVERT" -size 512x512 'xc:#333333' -fill '#f7f7fa' -draw 'rectangle 247,0 264,511' \
        "$work/icon368.png" -geometry +72+72 -composite "$work/maskable.png"
    png_clean "$work/maskable.png" "$web/icon-maskable-512.png"
    for size in 16 32; do
        "$CONVERT" "$work/icon512o.png" -filter Lanczos -resize "${size}x$size" "$work/fav$size.png"
        png_clean "$work/fav$size.png" "$work/favicon-$size.png"
    done
    # an icon file holding both PNGs as they are: no encoder's dates or choices in it
    python3 - "$work/favicon-16.png" "$work/favicon-32.png" "$web/favicon.ico" <<'PY'
import struct, sys
pngs = [open(p, 'rb').read() for p in sys.argv[1:3]]
head = struct.pack('<HHH', 0, 1, len(pngs))
offset = 6 + 16 * len(pngs)
entries = b''
for size, data in zip((16, 32), pngs):
    entries += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(sys.argv[3], 'wb').write(head + entries + b''.join(pngs))
PY
fi

# ---------------------------------------------------------------- fonts
if want fonts; then
    echo "fonts"
    mkdir -p "$out/fonts"
    cp /usr/share/fonts/opentype/comic-neue/ComicNeue-Bold.otf "$out/fonts/ComicNeue-Bold.otf"
    cp /usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Regular.ttf "$out/fonts/RobotoCondensed-Regular.ttf"
    cp /usr/share/doc/fonts-comic-neue/copyright "$out/fonts/ComicNeue-LICENSE.txt"
    { cat /usr/share/doc/fonts-roboto-unhinted/copyright; echo; echo "----- Apache License 2.0 -----"; echo
      cat /usr/share/common-licenses/Apache-2.0; } > "$out/fonts/RobotoCondensed-LICENSE.txt"
fi

# ---------------------------------------------------------------- sounds
if want sounds; then
    echo "sounds"
    mkdir -p "$out/audio" "$work/wav"
    python3 "$here/synth.py" "$work/wav"
    for wav in "$work/wav"/*.wav; do
        name="$(basename "$wav" .wav)"
        rate=96
        [ "$name" = popcorn ] && rate=128
        # constant bit rate, mono, no ID3 tag; the LAME info frame stays (it tells players the encoder delay)
        lame --quiet --noreplaygain -m m -b "$rate" --resample 44.1 "$wav" "$out/audio/$name.mp3"
    done
fi

# ---------------------------------------------------------------- flags and the country table
if want flags; then
    echo "flags"
    fi_dir="$here/node/node_modules/flag-icons"
    if [ ! -f "$fi_dir/package.json" ] || ! grep -q "\"version\": \"$FLAG_ICONS_VERSION\"" "$fi_dir/package.json"; then
        npm install --prefix "$here/node" --no-audit --no-fund --no-package-lock "flag-icons@$FLAG_ICONS_VERSION"
    fi
    python3 "$here/countries.py" "$root/src/app/countries.cpp" > "$work/flags.txt"
    mkdir -p "$out/images/flags"
    # cover 120 x 75 with the 4:3 flag and cut the middle: render 480 x 360, keep 480 x 300
    while read -r id code; do
        rsvg-convert -w 480 -h 360 "$fi_dir/flags/4x3/$code.svg" -o "$work/flag.png"
        for size in 120x75:"$id.jpg" 240x150:"$id@2x.jpg"; do
            "$CONVERT" "$work/flag.png" -background white -alpha remove -gravity center -crop 480x300+0+0 +repage \
                -filter Lanczos -resize "${size%%:*}!" -strip -quality 92 -sampling-factor 2x2 \
                "$out/images/flags/${size#*:}"
        done
    done < "$work/flags.txt"
    for pic in 197 maskS; do
        rsvg-convert -w 480 -h 300 "$here/svg/flags/$pic.svg" -o "$work/flag.png"
        for size in 120x75:"$pic.jpg" 240x150:"$pic@2x.jpg"; do
            "$CONVERT" "$work/flag.png" -background black -alpha remove -filter Lanczos -resize "${size%%:*}!" \
                -strip -quality 92 -sampling-factor 2x2 "$out/images/flags/${size#*:}"
        done
    done
fi

# ---------------------------------------------------------------- credits
if want flags; then
    {
        echo "Pim & Tuk: Mirrorhop - third-party material among the game's resources"
        echo
        echo "Everything under assets/ is made for this game from the sources in tools/assets/, except:"
        echo
        echo "fonts/ComicNeue-Bold.otf - Comic Neue, by Craig Rozynski, Hrant Papazian and Brandon Schoech,"
        echo "    SIL Open Font License 1.1 (full text in fonts/ComicNeue-LICENSE.txt)."
        echo "fonts/RobotoCondensed-Regular.ttf - Roboto Condensed, by Google Inc., Apache License 2.0"
        echo "    (full text in fonts/RobotoCondensed-LICENSE.txt)."
        echo "images/flags/0.jpg to 196.jpg and their @2x files - rendered from the flag-icons package"
        echo "    $FLAG_ICONS_VERSION (MIT licence, below). 197.jpg and maskS.jpg are the game's own."
        echo
        echo "----- flag-icons licence -----"
        echo
        cat "$fi_dir/LICENSE"
    } > "$out/LICENSES"
fi

# ---------------------------------------------------------------- contact sheet
if want sheet; then
    echo "contact sheet"
    python3 "$here/contact_sheet.py" "$out" "$here/contact-sheet.png" "$CONVERT"
fi

#!/usr/bin/env python3
"""Draws every picture of the game on one sheet, on the game's dark grey, tinted and sized the way the
scenes show them, so that a look at one PNG tells whether the art works together.

usage: contact_sheet.py ASSETS_DIR OUT.png CONVERT
"""
import os
import subprocess
import sys

assets, out, convert = sys.argv[1], sys.argv[2], sys.argv[3]
FONT = assets + "/fonts/RobotoCondensed-Regular.ttf"

# button colour codes (0-255); "T" is the dark plate whose icon is tinted near-white
CODES = {
    "B": (44, 151, 223), "W": (250, 250, 250), "G": (80, 215, 138), "P": (156, 86, 184),
    "R": (231, 75, 60), "Y": (241, 197, 14), "O": (230, 125, 33), "DB": (52, 73, 94),
    "T": (51, 51, 51),
}
T_ICON = (247.35, 247.35, 249.9)
HEART_RED = (200, 10, 10)
GAME_COLOURS = [(44, 151, 223), (80, 215, 138), (156, 86, 184), (231, 75, 60), (241, 197, 14),
                (230, 125, 33), (255, 255, 255)]

args = [convert, "-size", "1000x1380", "xc:rgb(51,51,51)"]


def img(path, w, h, x, y, tint=None, rot=0, alpha=None, sx=1.0, mask=None):
    """Places assets/PATH, scaled to w x h and centred on (x, y)."""
    if not os.path.exists(f"{assets}/{path}"):
        return
    w2, h2 = max(1, round(w * sx)), h
    sub = ["(", f"{assets}/{path}"]
    if mask:
        sub += [f"{assets}/{mask}", "-resize", f"{w2}x{h2}!", "-alpha", "off", "-compose", "CopyOpacity",
                "-composite", "-compose", "Over"]
    sub += ["-resize", f"{w2}x{h2}!"]
    if tint:
        r, g, b = (c / 255 for c in tint)
        sub += ["-channel", "R", "-evaluate", "multiply", f"{r:.4f}", "-channel", "G", "-evaluate",
                "multiply", f"{g:.4f}", "-channel", "B", "-evaluate", "multiply", f"{b:.4f}", "+channel"]
    if alpha is not None:
        sub += ["-channel", "A", "-evaluate", "multiply", str(alpha), "+channel"]
    if rot:
        sub += ["-background", "none", "-rotate", str(rot)]
    sub += [")", "-gravity", "center", "-geometry", f"{x - 500:+d}{y - 690:+d}", "-composite",
            "-gravity", "northwest"]
    args.extend(sub)


def label(text, x, y, size=13):
    args.extend(["-font", FONT, "-pointsize", str(size), "-fill", "rgb(200,200,200)", "-gravity", "center",
                 "-annotate", f"{x - 500:+d}{y - 690:+d}", text, "-gravity", "northwest"])


def button(plate, icon, code, w, h, x, y):
    img(f"images/icons/{plate}.png", w, h, x, y, tint=CODES[code])
    img(f"images/icons/{icon}.png", w, h, x, y, tint=T_ICON if code == "T" else None)
    label(f"{icon} {code}", x, y + h // 2 + 10)


def character(who, x, y, rot=0, legs=0, blink=False):
    body = "mh2" if who == "Pim" else "mh"
    for layer, extra in (("", 0), ("_eye", 0), ("_left_leg", -legs), ("_right_leg", legs)):
        img(f"images/rest/{body}{layer}.png", 60, 84, x, y, rot=rot + extra,
            sx=0.05 if (blink and layer == "_eye") else 1.0)


# row 1 and 2: the square buttons as the menus, result, leaderboard and login scenes colour them
squares = [("leaderboard", "P"), ("musicOn", "Y"), ("musicOff", "Y"), ("sfxOn", "B"), ("sfxOff", "B"),
           ("wall", "R"), ("menu", "B"), ("rate", "Y"), ("facebook", "DB"), ("email", "G"), ("sms", "O"),
           ("twitter", "B"), ("myPosition", "O"), ("top20", "R"), ("myCountry", "DB"), ("world", "B"),
           ("login", "O"), ("create", "B"), ("custom", "R")]
for i, (icon, code) in enumerate(squares):
    button("square", icon, code, 100, 100, 60 + (i % 8) * 120, 70 + (i // 8) * 135)
row = 70 + 2 * 135
button("circleBig", "play", "G", 124, 124, 430, row)
button("circle", "back", "T", 100, 100, 560, row)
button("circle", "back", "T", 80, 80, 660, row)
button("square", "sendScore", "DB", 200, 100, 840, row)

# row 3: the play field pieces at the sizes the game draws them
y3 = 520
x = 30
for i, c in enumerate(GAME_COLOURS):
    img("images/icons/squareGame.png", 25, 25, x + i * 34, y3 - 30, tint=c)
    img("images/icons/starGame.png", 25, 25, x + i * 34, y3 + 5, tint=c)
img("images/icons/squareGame.png", 25, 75, 280, y3, tint=GAME_COLOURS[3])
img("images/icons/squareGame.png", 60, 30, 340, y3, tint=GAME_COLOURS[0])
img("images/icons/squareGame.png", 30, 30, 395, y3, tint=GAME_COLOURS[4])
for i, s in enumerate((20, 20, 20, 16, 16)):
    on = i < 3
    img("images/icons/heart.png", s, s, 440 + i * 27, y3 - 25, tint=HEART_RED if on else None,
        alpha=None if on else 0.2)
img("images/icons/heart.png", 40, 40, 470, y3 + 20, tint=HEART_RED)
img("images/icons/starGame.png", 30, 30, 520, y3 + 20, tint=GAME_COLOURS[4])
img("images/icons/heart.png", 35, 35, 560, y3 + 20, tint=HEART_RED)
label("squares, stars, hearts and life markers as the game tints them", 300, y3 + 55)
for i, code in enumerate(("B", "G", "R", "Y", "T")):
    img("images/icons/square.png", 50, 50, 610 + (i % 3) * 56, y3 - 40 + (i // 3) * 55, tint=CODES[code])
    label(code, 610 + (i % 3) * 56, y3 - 40 + (i // 3) * 55)

# characters: as in a run, either side of the centre line, then standing up, jumping, blinking
args.extend(["-fill", "rgb(247,247,250)", "-draw", f"rectangle 795,{y3 - 60} 805,{y3 + 60}"])
character("Pim", 800 - 35, y3)
character("Tuk", 800 + 35, y3)
label("in a run", 800, y3 + 70)
y4 = 690
character("Pim", 60, y4, rot=90)
character("Tuk", 160, y4, rot=-90)
label("standing (menus)", 110, y4 + 55)
character("Pim", 270, y4, rot=90, legs=20)
character("Tuk", 370, y4, rot=-90, legs=20)
label("legs at +-20 (jump)", 320, y4 + 55)
character("Pim", 480, y4, rot=90, blink=True)
character("Tuk", 580, y4, rot=-90, blink=True)
label("blink", 530, y4 + 55)
character("Pim", 690, y4, rot=90)
img("images/rest/mh2.png", 60, 84, 690, y4, rot=90, tint=(128, 128, 128))
character("Tuk", 790, y4, rot=-90)
img("images/rest/mh_eye.png", 60, 84, 790, y4, rot=-90)
label("body flash (0.5 grey)", 690, y4 + 55)
img("images/rest/appIcon.png", 96, 96, 920, y4)
label("app icon", 920, y4 + 60)

# message box with its buttons, medals, the studio mark, a leaderboard row
y5 = 920
img("images/rest/msgbox.png", 423, 262, 230, y5)
args.extend(["-font", assets + "/fonts/ComicNeue-Bold.otf", "-pointsize", "32", "-fill", "rgb(92,104,120)",
             "-gravity", "center", "-annotate", f"{230 - 500:+d}{y5 - 85 - 690:+d}", "INFO",
             "-pointsize", "28", "-annotate", f"{230 - 500:+d}{y5 - 20 - 690:+d}", "No connection to the net.",
             "-gravity", "northwest"])
img("images/icons/ok.png", 90, 90, 230, y5 + 72)
img("images/icons/yes.png", 90, 90, 530, y5 - 50)
img("images/icons/no.png", 90, 90, 640, y5 - 50)
for i in (1, 2, 3):
    img(f"images/rest/m{i}.png", 45, 64, 500 + i * 55, y5 + 70)
img("images/rest/qelvar.png", 160, 110, 860, y5 - 50)
img("images/rest/Icon-76@2x.png", 76, 76, 860, y5 + 70)

y6 = 1120
img("images/icons/square.png", 470, 85, 240, y6, tint=(76.5, 76.5, 76.5))
img("images/icons/unknown.png", 75, 75, 55, y6)
img("images/icons/logOff.png", 40, 40, 116, y6 - 20)
args.extend(["-font", FONT, "-pointsize", "26", "-fill", "white", "-annotate", "+150+1105", "12. Player"])
img("images/rest/m1.png", 45, 64, 240, y6 + 30)
img("images/flags/127.jpg", 120, 75, 480 - 55, y6, mask="images/flags/maskS.jpg")

# flags: a few countries and the no-country picture, as the leaderboard masks them
y7 = 1240
for i, fid in enumerate((0, 1, 45, 60, 100, 150, 196, 197)):
    img(f"images/flags/{fid}.jpg", 120, 75, 65 + i * 124, y7, mask="images/flags/maskS.jpg")
    label(str(fid), 65 + i * 124, y7 + 48)
img("images/flags/maskS.jpg", 60, 37, 940, y7 + 80)

args.extend(["-strip", "-define", "png:exclude-chunks=all", "PNG24:" + out])
subprocess.run(args, check=True)

#!/usr/bin/env python3
"""The game's sound synthesizer: every effect and the music loop, made from oscillators, noise, filters
and a small formant voice, written as 16-bit mono 44.1 kHz WAV files (build.sh turns them into MP3).

usage: synth.py OUT_DIR [NAME ...]     (no names: every preset)

Only the standard library; the output depends on nothing but this file, so reruns give the same bytes.
"""
import math
import struct
import sys
import wave

SR = 44100
TAU = 2 * math.pi


# ------------------------------------------------------------------ building blocks

class Noise:
    """White noise from a fixed linear congruential generator (same numbers on every run)."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFF

    def __call__(self):
        self.s = (self.s * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.s / 2147483648.0 - 1.0


def buf(seconds):
    return [0.0] * int(round(seconds * SR))


def add(dst, src, at=0.0, gain=1.0, wrap=False):
    """Mixes src into dst from time `at`; with wrap, what runs past the end comes back at the start."""
    o = int(round(at * SR))
    n = len(dst)
    for i, v in enumerate(src):
        j = o + i
        if wrap:
            j %= n
        elif j >= n:
            break
        dst[j] += v * gain


def env(n, attack, decay, sustain=0.0, release=0.0, hold=None):
    """Attack-decay-sustain-release gains for n samples (times in seconds; release ends the sound)."""
    a, d, r = max(1, int(attack * SR)), max(1, int(decay * SR)), int(release * SR)
    hold_n = n - r if hold is None else int(hold * SR)
    out = []
    for i in range(n):
        if i < a:
            g = i / a
        elif i < a + d:
            g = 1.0 - (1.0 - sustain) * (i - a) / d
        else:
            g = sustain
        if r and i >= hold_n:
            g *= max(0.0, 1.0 - (i - hold_n) / r)
        out.append(g)
    return out


def expdecay(n, tau, attack=0.002):
    a = max(1, int(attack * SR))
    return [min(1.0, i / a) * math.exp(-i / (tau * SR)) for i in range(n)]


def osc(freq, seconds, wave_="sine", duty=0.5, vib=0.0, vib_rate=6.0, phase=0.0):
    """An oscillator; freq is a number or a function of time in seconds."""
    n = int(round(seconds * SR))
    f = freq if callable(freq) else (lambda t, c=freq: c)
    out = []
    ph = phase
    for i in range(n):
        t = i / SR
        fr = f(t)
        if vib:
            fr *= 1.0 + vib * math.sin(TAU * vib_rate * t)
        ph += fr / SR
        ph -= math.floor(ph)
        if wave_ == "sine":
            v = math.sin(TAU * ph)
        elif wave_ == "pulse":
            v = 1.0 if ph < duty else -1.0
        elif wave_ == "tri":
            v = 4.0 * ph - 1.0 if ph < 0.5 else 3.0 - 4.0 * ph
        elif wave_ == "saw":
            v = 2.0 * ph - 1.0
        else:
            raise ValueError(wave_)
        out.append(v)
    return out


def glide(f0, f1, seconds, curve="exp"):
    """Frequency moving from f0 to f1 over `seconds` (exponential or linear), then staying at f1."""
    if curve == "exp":
        k = math.log(f1 / f0)
        return lambda t: f0 * math.exp(k * min(1.0, t / seconds))
    return lambda t: f0 + (f1 - f0) * min(1.0, t / seconds)


def mul(a, b):
    return [x * y for x, y in zip(a, b)]


def lowpass(x, cutoff):
    """One-pole low-pass; cutoff in Hz (a number or a function of time)."""
    out, y = [], 0.0
    f = cutoff if callable(cutoff) else (lambda t, c=cutoff: c)
    for i, v in enumerate(x):
        a = 1.0 - math.exp(-TAU * f(i / SR) / SR)
        y += a * (v - y)
        out.append(y)
    return out


def highpass(x, cutoff):
    lp = lowpass(x, cutoff)
    return [a - b for a, b in zip(x, lp)]


def bandpass(x, centre, q):
    """Band-pass biquad (constant peak gain) whose centre may follow a function of time."""
    f = centre if callable(centre) else (lambda t, c=centre: c)
    out = []
    x1 = x2 = y1 = y2 = 0.0
    b0 = b2 = a1 = a2 = 0.0
    for i, v in enumerate(x):
        if i % 32 == 0:
            w = TAU * min(f(i / SR), SR * 0.45) / SR
            alpha = math.sin(w) / (2 * q)
            a0 = 1 + alpha
            b0, b2 = alpha / a0, -alpha / a0
            a1, a2 = -2 * math.cos(w) / a0, (1 - alpha) / a0
        y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1 = x1, v
        y2, y1 = y1, y
        out.append(y)
    return out


def noise(seconds, seed):
    n = Noise(seed)
    return [n() for _ in range(int(round(seconds * SR)))]


NOTE = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}


def hz(name):
    """'A4' -> 440, 'C#5', 'Bb3' ..."""
    semis = NOTE[name[0]]
    rest = name[1:]
    if rest[0] == "#":
        semis, rest = semis + 1, rest[1:]
    elif rest[0] == "b":
        semis, rest = semis - 1, rest[1:]
    return 440.0 * 2 ** ((semis + 12 * (int(rest) - 4)) / 12)


def tone(freq, seconds, wave_="pulse", duty=0.25, attack=0.004, decay=0.08, sustain=0.6, release=0.04,
         vib=0.0, vib_rate=6.0):
    x = osc(freq, seconds, wave_, duty, vib, vib_rate)
    return mul(x, env(len(x), attack, decay, sustain, release))


def bell(freq, seconds, tau=0.25):
    """A small bell: a few inharmonic sine partials that die away."""
    out = buf(seconds)
    for ratio, g, t in ((1.0, 1.0, 1.0), (2.76, 0.45, 0.5), (5.4, 0.25, 0.3), (8.93, 0.12, 0.2)):
        if freq * ratio > SR * 0.45:
            continue
        add(out, mul(osc(freq * ratio, seconds), expdecay(len(out), tau * t)), gain=g)
    return out


def seq(notes, step, maker, gap=0.0):
    """Plays notes (names or None for a rest) one `step` apart, each made by maker(freq, length)."""
    out = buf(step * len(notes) + 0.6)
    for k, name in enumerate(notes):
        if name:
            add(out, maker(hz(name), step - gap), at=k * step)
    return out


# ------------------------------------------------------------------ the formant voice

VOWELS = {  # first three formants, Hz (a small, bright cartoon voice)
    "a": (850, 1350, 2900), "e": (560, 2000, 2900), "i": (350, 2600, 3400), "o": (560, 950, 2700),
    "u": (380, 900, 2500), "ae": (760, 1850, 2900), "w": (330, 700, 2400), "y": (300, 2500, 3300),
    "h": (700, 1500, 2800), "m": (300, 1200, 2600), "z": (400, 2000, 3000),
}


def voice(frames, pitch, seconds, seed=1, breath=0.06, vib=0.012):
    """A sung syllable: a glottal buzz through three formant filters.
    frames: [(time, vowel), ...] the vowel path; pitch: function of time -> Hz."""

    def formant(k):
        def f(t):
            for (t0, v0), (t1, v1) in zip(frames, frames[1:]):
                if t0 <= t <= t1:
                    u = (t - t0) / (t1 - t0) if t1 > t0 else 1.0
                    u = u * u * (3 - 2 * u)
                    return VOWELS[v0][k] + (VOWELS[v1][k] - VOWELS[v0][k]) * u
            return VOWELS[frames[-1][1]][k] if t > frames[-1][0] else VOWELS[frames[0][1]][k]
        return f

    src = osc(pitch, seconds, "saw", vib=vib, vib_rate=5.5)
    src = lowpass(src, 4000)
    nz = noise(seconds, seed)
    src = [s + breath * v for s, v in zip(src, nz)]
    out = buf(seconds)
    for k, (q, g) in enumerate(((5.0, 1.0), (8.0, 0.7), (10.0, 0.35))):
        add(out, bandpass(src, formant(k), q), gain=g)
    return out


def voiced(frames, pitch, seconds, attack=0.03, release=0.12, seed=1, breath=0.06):
    x = voice(frames, pitch, seconds, seed, breath)
    return mul(x, env(len(x), attack, 0.05, 1.0, release))


def contour(points):
    """Pitch through (time, Hz) points, smoothly (piecewise exponential)."""
    def f(t):
        if t <= points[0][0]:
            return points[0][1]
        for (t0, f0), (t1, f1) in zip(points, points[1:]):
            if t <= t1:
                u = (t - t0) / (t1 - t0)
                u = u * u * (3 - 2 * u)
                return f0 * (f1 / f0) ** u
        return points[-1][1]
    return f


# ------------------------------------------------------------------ presets

def whoosh(seconds, f0, f1, seed):
    """Air rushing past: band-passed noise sweeping from f0 to f1 with a swell in the middle."""
    nz = noise(seconds, seed)
    x = bandpass(nz, glide(f0, f1, seconds), 2.2)
    n = len(x)
    sw = [math.sin(math.pi * i / n) ** 2 for i in range(n)]
    return mul(x, sw)


def cheer(frames, pts, seconds, seed):
    return voiced(frames, contour(pts), seconds, seed=seed)


def p_button():
    x = mul(osc(glide(2200, 1400, 0.03), 0.05, "sine"), expdecay(int(0.05 * SR), 0.008, 0.0005))
    add(x, mul(highpass(noise(0.05, 7), 3000), expdecay(int(0.05 * SR), 0.002, 0.0002)), gain=0.6)
    return x


def p_shot():
    x = tone(glide(900, 160, 0.14), 0.16, "pulse", 0.5, 0.001, 0.14, 0.0, 0.0)
    add(x, mul(noise(0.16, 3), expdecay(int(0.16 * SR), 0.03)), gain=0.3)
    return lowpass(x, 6000)


def p_ck():
    x = mul(osc(1700, 0.06), expdecay(int(0.06 * SR), 0.012, 0.0005))
    add(x, mul(bandpass(noise(0.06, 11), 3200, 3.0), expdecay(int(0.06 * SR), 0.004, 0.0003)), gain=1.5)
    return x


def p_tileflip():
    x = buf(0.18)
    add(x, p_ck(), 0.0, 0.8)
    add(x, mul(osc(2300, 0.06), expdecay(int(0.06 * SR), 0.01, 0.0005)), 0.06)
    return x


def p_boing():
    f = lambda t: 180 * (1.6 - 0.6 * math.exp(-t * 6)) * (1 + 0.18 * math.sin(TAU * 14 * t) * math.exp(-t * 5))
    return mul(osc(f, 0.5, "tri"), expdecay(int(0.5 * SR), 0.16))


def p_stars():
    x = buf(0.9)
    for k, n in enumerate(("E6", "G6", "B6", "E7", "G7")):
        add(x, bell(hz(n), 0.5, 0.22), k * 0.06, 0.6)
    return x


def p_combo():
    return seq(["C6", "E6", "G6", "C7"], 0.07, lambda f, s: tone(f, s + 0.05, "pulse", 0.25, 0.002, 0.06,
                                                                   0.4, 0.05))


def p_gotitem():
    x = buf(0.5)
    add(x, bell(hz("E6"), 0.3, 0.15), 0.0)
    add(x, bell(hz("B6"), 0.45, 0.3), 0.08)
    return x


def p_jump():
    x = tone(glide(260, 720, 0.16), 0.2, "pulse", 0.5, 0.002, 0.18, 0.0, 0.0)
    return lowpass(x, 5000)


def p_jumphigh():
    x = tone(glide(420, 1300, 0.2), 0.26, "pulse", 0.25, 0.002, 0.24, 0.0, 0.0, vib=0.03, vib_rate=18)
    return lowpass(x, 6000)


def p_jumpend():
    n = int(0.14 * SR)
    x = mul(osc(glide(150, 55, 0.1), 0.14), expdecay(n, 0.035, 0.001))
    add(x, mul(lowpass(noise(0.14, 5), 900), expdecay(n, 0.02, 0.001)), gain=0.8)
    return x


def p_leveldone():
    lead = ["C5", "E5", "G5", "C6", None, "G5", "C6", None]
    x = seq(lead, 0.09, lambda f, s: tone(f, s, "pulse", 0.25, 0.003, 0.05, 0.7, 0.03))
    add(x, tone(hz("E6"), 0.45, "pulse", 0.25, 0.003, 0.1, 0.5, 0.2, vib=0.01), 0.72)
    add(x, tone(hz("C4"), 0.3, "tri", 0.5, 0.003, 0.1, 0.7, 0.1), 0.0, 0.8)
    add(x, tone(hz("G4"), 0.3, "tri", 0.5, 0.003, 0.1, 0.7, 0.1), 0.36, 0.8)
    add(x, tone(hz("C4"), 0.5, "tri", 0.5, 0.003, 0.1, 0.7, 0.25), 0.72, 0.8)
    return lowpass(x, 7000)


def p_dead():
    x = tone(lambda t: 520 * math.exp(-1.6 * t), 0.75, "pulse", 0.5, 0.005, 0.1, 0.8, 0.2, vib=0.04,
             vib_rate=9)
    add(x, tone(hz("D3"), 0.25, "tri", 0.5, 0.003, 0.05, 0.8, 0.1), 0.78)
    add(x, tone(hz("A2"), 0.5, "tri", 0.5, 0.003, 0.05, 0.8, 0.3), 1.05)
    return lowpass(x, 4000)


def p_star():
    x = buf(0.45)
    add(x, bell(hz("B6"), 0.2, 0.08), 0.0, 0.8)
    add(x, bell(hz("E7"), 0.4, 0.14), 0.05)
    add(x, mul(highpass(noise(0.3, 21), 6000), expdecay(int(0.3 * SR), 0.06)), 0.03, 0.25)
    return x


def p_go():
    x = seq(["G5", "C6"], 0.11, lambda f, s: tone(f, s, "pulse", 0.5, 0.003, 0.04, 0.7, 0.03))
    add(x, tone(hz("G6"), 0.35, "pulse", 0.25, 0.003, 0.08, 0.5, 0.2), 0.22, 0.8)
    return lowpass(x, 6500)


def p_peek():   # Pim looks in: a small curious "hm?"
    return cheer([(0, "m"), (0.06, "m"), (0.1, "u"), (0.3, "u")], [(0, 420), (0.12, 400), (0.32, 620)], 0.34, 31)


def p_peek2():  # Tuk looks in: a lower "oh?"
    return cheer([(0, "m"), (0.05, "o"), (0.35, "o")], [(0, 300), (0.1, 290), (0.34, 440)], 0.36, 32)


def p_intro():  # Tuk comes down: "hey-yo!"
    return cheer([(0, "h"), (0.05, "e"), (0.2, "y"), (0.25, "o"), (0.5, "o")],
                 [(0, 330), (0.2, 360), (0.26, 300), (0.5, 280)], 0.52, 33)


def p_intro2():  # Pim comes down: "hi-ya!"
    return cheer([(0, "h"), (0.05, "a"), (0.16, "i"), (0.22, "y"), (0.27, "a"), (0.48, "a")],
                 [(0, 480), (0.16, 540), (0.26, 470), (0.48, 430)], 0.5, 34)


def p_amazing():  # Tuk: "wa-hoo!"
    return cheer([(0, "w"), (0.08, "a"), (0.22, "a"), (0.28, "h"), (0.33, "u"), (0.7, "u")],
                 [(0, 280), (0.2, 330), (0.3, 300), (0.45, 440), (0.7, 400)], 0.72, 35)


def p_amazing2():  # Pim: "whee!"
    return cheer([(0, "w"), (0.08, "i"), (0.6, "i")], [(0, 450), (0.25, 700), (0.6, 620)], 0.62, 36)


def p_sad():
    x = buf(1.6)
    for k, (n, ln) in enumerate((("G4", 0.32), ("F#4", 0.32), ("F4", 0.32), ("E4", 0.7))):
        add(x, tone(hz(n), ln, "pulse", 0.5, 0.02, 0.1, 0.75, 0.12, vib=0.012 if k < 3 else 0.03,
                    vib_rate=5), k * 0.34)
    return lowpass(x, 1800)


def p_triumph():
    x = seq(["C5", "E5", "G5"], 0.1, lambda f, s: tone(f, s, "pulse", 0.25, 0.003, 0.05, 0.7, 0.03))
    for n, g in (("C5", 0.6), ("E5", 0.5), ("G5", 0.5), ("C6", 0.7)):
        add(x, tone(hz(n), 0.8, "pulse", 0.25 if n == "C6" else 0.5, 0.01, 0.15, 0.6, 0.4, vib=0.008), 0.3, g)
    add(x, tone(hz("C3"), 1.0, "tri", 0.5, 0.005, 0.1, 0.8, 0.4), 0.3)
    return lowpass(x, 6000)


def p_shieldhit():
    n = 0.45
    x = buf(n)
    for f, g, tau in ((587, 1.0, 0.16), (1423, 0.6, 0.1), (2311, 0.45, 0.07), (3560, 0.3, 0.05)):
        add(x, mul(osc(f, n), expdecay(int(n * SR), tau, 0.0005)), gain=g)
    add(x, mul(bandpass(noise(n, 41), 2500, 1.5), expdecay(int(n * SR), 0.012, 0.0003)), gain=2.0)
    return x


def p_shieldgot():
    x = seq(["G5", "B5", "D6", "G6", "B6"], 0.05, lambda f, s: tone(f, s + 0.1, "pulse", 0.125, 0.002, 0.08,
                                                                      0.3, 0.08))
    add(x, bell(hz("G6"), 0.5, 0.2), 0.25, 0.7)
    return x


def p_bonusstart():
    x = seq(["C5", "D5", "E5", "G5", "A5", "C6", "D6", "E6"], 0.045,
            lambda f, s: tone(f, s + 0.02, "pulse", 0.25, 0.002, 0.03, 0.6, 0.02))
    for n in ("C5", "E5", "G5", "C6"):
        add(x, tone(hz(n), 0.55, "pulse", 0.5, 0.005, 0.1, 0.6, 0.3, vib=0.01), 0.38, 0.5)
    add(x, tone(hz("C3"), 0.6, "tri", 0.5, 0.005, 0.1, 0.8, 0.3), 0.38)
    return lowpass(x, 6500)


def p_bonusend():
    x = seq(["E6", "C6", "A5", "G5", "E5", "C5"], 0.07,
            lambda f, s: tone(f, s + 0.02, "pulse", 0.25, 0.002, 0.04, 0.6, 0.03))
    add(x, tone(hz("C4"), 0.35, "tri", 0.5, 0.005, 0.1, 0.7, 0.2), 0.42)
    return lowpass(x, 5000)


def p_heartcollected():
    x = buf(0.8)
    add(x, tone(hz("A5"), 0.14, "tri", 0.5, 0.003, 0.05, 0.7, 0.05), 0.0)
    add(x, tone(hz("C#6"), 0.14, "tri", 0.5, 0.003, 0.05, 0.7, 0.05), 0.09)
    add(x, tone(hz("E6"), 0.4, "tri", 0.5, 0.003, 0.1, 0.5, 0.25), 0.18)
    add(x, bell(hz("A6"), 0.5, 0.18), 0.18, 0.5)
    return x


def p_salto1():
    return whoosh(0.38, 500, 3200, 51)


def p_salto2():
    return whoosh(0.46, 2800, 450, 52)


def p_salto3():
    x = whoosh(0.42, 700, 2600, 53)
    add(x, whoosh(0.3, 1800, 900, 54), 0.1, 0.7)
    return x


def p_record1():  # "yay!"
    return cheer([(0, "y"), (0.06, "ae"), (0.3, "ae"), (0.4, "i")], [(0, 420), (0.1, 560), (0.42, 520)], 0.44, 61)


def p_record2():  # "woo-hoo!"
    return cheer([(0, "w"), (0.06, "u"), (0.18, "u"), (0.22, "h"), (0.26, "u"), (0.55, "u")],
                 [(0, 380), (0.15, 460), (0.24, 440), (0.4, 640), (0.56, 600)], 0.58, 62)


def p_record3():  # "yeah!"
    return cheer([(0, "y"), (0.07, "e"), (0.2, "e"), (0.38, "a")], [(0, 330), (0.12, 400), (0.4, 340)], 0.42, 63)


def p_record4():  # "ya-hey!"
    return cheer([(0, "y"), (0.05, "a"), (0.15, "a"), (0.19, "h"), (0.23, "e"), (0.36, "i"), (0.5, "i")],
                 [(0, 460), (0.14, 500), (0.22, 600), (0.52, 560)], 0.52, 64)


EFFECTS = {
    "button": p_button, "shot": p_shot, "ck": p_ck, "tileFlip": p_tileflip, "boing": p_boing,
    "stars": p_stars, "combo": p_combo, "gotitem": p_gotitem, "jump": p_jump, "jumpHigh2": p_jumphigh,
    "jumpEnd": p_jumpend, "levelDone": p_leveldone, "dead": p_dead, "star": p_star, "go": p_go,
    "peek": p_peek, "peek2": p_peek2, "intro": p_intro, "intro2": p_intro2, "amazing": p_amazing,
    "amazing2": p_amazing2, "sad": p_sad, "triumph": p_triumph, "shieldhit": p_shieldhit,
    "shieldgot": p_shieldgot, "bonusstart": p_bonusstart, "bonusend": p_bonusend,
    "heartcollected": p_heartcollected, "salto1": p_salto1, "salto2": p_salto2, "salto3": p_salto3,
    "record1": p_record1, "record2": p_record2, "record3": p_record3, "record4": p_record4,
}


# ------------------------------------------------------------------ the music loop

BPM = 128
EIGHTH = 60.0 / BPM / 2
BARS = 16

# lead: eight eighth-notes a bar; "-" holds the note before, "." is a rest
LEAD = """
E5 . G5 . C6 - B5 G5 | D5 . G5 . B5 - A5 G5 | A5 . C6 . E6 - D6 C6 | A5 - G5 F5 E5 - . . |
E5 G5 C6 G5 E5 G5 C6 D6 | D6 - B5 - G5 - A5 B5 | C6 . A5 . F5 A5 C6 F6 | E6 - D6 - B5 - . . |
C6 . B5 . A5 . E5 . | F5 A5 C6 A5 F5 - . . | G5 . E5 . G5 C6 E6 - | D6 - B5 - G5 - . . |
A5 C6 A5 C6 F6 - E6 D6 | B5 D6 B5 D6 G6 - F6 D6 | E6 - C6 - G5 - E5 - | C5 - G4 - C5 D5 E5 D5
"""
CHORDS = "C G Am F C G F G Am F C G F G C C".split()
TRIADS = {"C": ("C", "E", "G"), "G": ("G", "B", "D"), "Am": ("A", "C", "E"), "F": ("F", "A", "C"),
          "Em": ("E", "G", "B")}


def parse_lead():
    slots = [s for s in LEAD.replace("|", " ").split()]
    assert len(slots) == BARS * 8, len(slots)
    notes = []  # (start slot, length in slots, name)
    for k, s in enumerate(slots):
        if s == "-":
            notes[-1] = (notes[-1][0], notes[-1][1] + 1, notes[-1][2])
        elif s != ".":
            notes.append((k, 1, s))
    return notes


def music():
    length = BARS * 8 * EIGHTH
    out = buf(length)
    # Everything is mixed into one circular buffer: the tail of the last bar rings on into the first,
    # so the file loops without a seam.
    for start, ln, name in parse_lead():
        t = tone(hz(name), ln * EIGHTH, "pulse", 0.25, 0.004, 0.06, 0.55, 0.05, vib=0.004, vib_rate=5.5)
        add(out, t, start * EIGHTH, 0.30, wrap=True)
        add(out, t, start * EIGHTH + 3 * EIGHTH / 2, 0.08, wrap=True)   # a faint echo, a dotted eighth later
    for bar, ch in enumerate(CHORDS):
        root, third, fifth = TRIADS[ch]
        b0 = bar * 8 * EIGHTH
        broot = hz(root + "2") if NOTE[root] >= NOTE["F"] else hz(root + "3")
        pattern = [(0, broot, 1.6), (2, broot * 2, 0.8), (3, broot, 0.8), (4, broot * 1.5, 0.8),
                   (6, broot * 2, 0.8), (7, broot * 1.5, 0.8)]
        for slot, f, ln in pattern:
            add(out, tone(f, ln * EIGHTH, "tri", 0.5, 0.003, 0.05, 0.8, 0.03), b0 + slot * EIGHTH, 0.42,
                wrap=True)
        arp = [hz(n + "4") if NOTE[n] >= NOTE["C"] else hz(n + "5") for n in (root, third, fifth)]
        arp = sorted(arp) + [sorted(arp)[0] * 2]
        for k in range(16):
            add(out, tone(arp[k % 4], EIGHTH / 2, "pulse", 0.125, 0.002, 0.04, 0.3, 0.02),
                b0 + k * EIGHTH / 2, 0.07, wrap=True)
    kick = mul(osc(glide(140, 45, 0.09), 0.16), expdecay(int(0.16 * SR), 0.05, 0.001))
    snare = mul(highpass(noise(0.16, 71), 1200), expdecay(int(0.16 * SR), 0.045, 0.001))
    add(snare, mul(osc(glide(240, 180, 0.05), 0.16, "tri"), expdecay(int(0.16 * SR), 0.03)), gain=0.5)
    hat = mul(highpass(noise(0.05, 72), 7000), expdecay(int(0.05 * SR), 0.012, 0.0005))
    for beat in range(BARS * 4):
        t = beat * 2 * EIGHTH
        add(out, kick if beat % 2 == 0 else snare, t, 0.55 if beat % 2 == 0 else 0.32, wrap=True)
        add(out, hat, t, 0.10, wrap=True)
        add(out, hat, t + EIGHTH, 0.16, wrap=True)
    # a gentle low-pass over the whole mix, run twice round the circle so that its state is settled at the seam
    a = 1.0 - math.exp(-TAU * 9000 / SR)
    y = 0.0
    for v in out:
        y += a * (v - y)
    smooth = []
    for v in out:
        y += a * (v - y)
        smooth.append(y)
    return smooth


# ------------------------------------------------------------------ levels and files

def db(v):
    return 20 * math.log10(max(v, 1e-12))


def level(x, peak_db, rms_db=None):
    """Scales x so that its loudest 50 ms reaches rms_db, without letting the peak pass peak_db."""
    peak = max(abs(v) for v in x) or 1.0
    g = 10 ** (peak_db / 20) / peak
    if rms_db is not None:
        w = int(0.05 * SR)
        sq = [v * v for v in x]
        acc = sum(sq[:w])
        best = acc
        for i in range(w, len(sq)):
            acc += sq[i] - sq[i - w]
            best = max(best, acc)
        rms = math.sqrt(best / min(w, len(x))) or 1.0
        g = min(g, 10 ** (rms_db / 20) / rms)
    return [v * g for v in x]


def fade_edges(x, ms=2.0):
    n = min(len(x) // 2, int(ms / 1000 * SR))
    for i in range(n):
        x[i] *= i / n
        x[-1 - i] *= i / n
    return x


def trim_tail(x, floor_db=-70):
    lim = 10 ** (floor_db / 20) * max(abs(v) for v in x)
    end = len(x)
    while end > 1 and abs(x[end - 1]) < lim:
        end -= 1
    return x[:min(len(x), end + int(0.01 * SR))]


def write(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(round(v * 32767))))) for v in x))


EFFECT_PEAK_DB = -2.0     # MP3 coding adds a little; the files stay under -1 dBFS
EFFECT_RMS_DB = -13.0     # the loudest 50 ms of every effect, so that they sit evenly together
MUSIC_PEAK_DB = -3.0


def main():
    out_dir = sys.argv[1]
    names = sys.argv[2:] or list(EFFECTS) + ["popcorn"]
    for name in names:
        if name == "popcorn":
            x = level(music(), MUSIC_PEAK_DB)
        else:
            x = fade_edges(level(trim_tail(EFFECTS[name]()), EFFECT_PEAK_DB, EFFECT_RMS_DB))
        write(f"{out_dir}/{name}.wav", x)


if __name__ == "__main__":
    main()

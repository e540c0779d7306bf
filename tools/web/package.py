#!/usr/bin/env python3
"""Lays out the browser version in OUT from the linked game (BUILT/game.js, .wasm, .data) and the page's
files in tools/web: the game's three files and the pictures that come later (see LATER), named by their
content (game.<16 hex>.ext, so that a browser may keep them for good), index.html and sw.js with those names and the build's version written in, the
manifest and the icons; then a gzip twin (and a brotli one when Python has brotli) of every file that
shrinks, for the server to send to browsers that take it. The same inputs give the same bytes.

    tools/web/package.py BUILT OUT [--plain]

--plain leaves out the compressed twins (a quick build that the server sends as it is).
"""
import gzip
import hashlib
import json
import os
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
built, out = sys.argv[1], sys.argv[2]
plain = '--plain' in sys.argv[3:]
try:
    import brotli
except ImportError:
    brotli = None


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


if os.path.isdir(out):
    shutil.rmtree(out)
os.makedirs(out)
written = {}


def write(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
    written[name] = data


files = {}
for key, ext in (('js', 'js'), ('wasm', 'wasm'), ('data', 'data')):
    data = open(os.path.join(built, 'game.' + ext), 'rb').read()
    name = 'game.%s.%s' % (digest(data), ext)
    write(name, data)
    files[key] = {'url': name, 'size': len(data)}

# Pictures the first frame does not need (the countries' flags, drawn in the leaderboard and the country
# choice) are left out of the game's data and come in one file of their own once the game runs: a
# little-endian 32-bit length, a JSON list of [path under /assets, size], then the files' bytes.
LATER = ['images/flags']
assets = os.path.join(here, '..', '..', 'assets')
index, parts = [], []
for folder in LATER:
    for top, dirs, names in os.walk(os.path.join(assets, folder)):
        dirs.sort()
        for name in sorted(names):
            data = open(os.path.join(top, name), 'rb').read()
            index.append([os.path.relpath(os.path.join(top, name), assets), len(data)])
            parts.append(data)
head = json.dumps(index, separators=(',', ':')).encode('utf-8')
data = len(head).to_bytes(4, 'little') + head + b''.join(parts)
later = 'game.%s.pictures' % digest(data)
write(later, data)
files['later'] = {'url': later, 'size': len(data)}

write('manifest.webmanifest', open(os.path.join(here, 'manifest.webmanifest'), 'rb').read())
icons = os.path.join(here, 'icons')
for name in sorted(os.listdir(icons)):
    write(name, open(os.path.join(icons, name), 'rb').read())
page = open(os.path.join(here, 'index.html'), encoding='utf-8').read()
write('index.html', page.replace('@FILES@', json.dumps(files, sort_keys=True)).encode('utf-8'))

# The offline copy holds every file above; its version is all of their content and the worker's own.
kept = ['./'] + sorted(written)
worker = open(os.path.join(here, 'sw.js'), encoding='utf-8').read()
version = digest(b''.join(n.encode() + b'\0' + written[n] for n in sorted(written)) + worker.encode('utf-8'))
write('sw.js', worker.replace('@VERSION@', version).replace('@FILES@', json.dumps(kept)).encode('utf-8'))

# Brotli's best takes seconds on the wasm: what was packed before is kept by content, beside the build.
packs = os.path.join(built, 'packed')
if not plain:
    os.makedirs(packs, exist_ok=True)


def packed(data, suffix, pack):
    keep = os.path.join(packs, hashlib.sha256(data).hexdigest() + suffix)
    if not os.path.exists(keep):
        open(keep + '.part', 'wb').write(pack(data))
        os.replace(keep + '.part', keep)
    return open(keep, 'rb').read()


codings = [] if plain else [('.gz', lambda d: gzip.compress(d, compresslevel=9, mtime=0))]
if brotli and not plain:
    codings.append(('.br', lambda d: brotli.compress(d, quality=11)))
for name, data in sorted(written.items()):
    if name.endswith(('.png', '.ico')):
        continue  # already compressed
    for suffix, pack in codings:
        small = packed(data, suffix, pack)
        if len(small) < len(data):
            open(os.path.join(out, name + suffix), 'wb').write(small)
# Twins of files no longer built go (a plain build keeps what the last full one packed).
used = {hashlib.sha256(d).hexdigest() for d in written.values()}
for name in os.listdir(packs) if not plain else []:
    if name.split('.')[0] not in used:
        os.remove(os.path.join(packs, name))
print('web build: %s (version %s)' % (out, version))

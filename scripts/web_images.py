#!/usr/bin/env python3
"""Draws the web interface's images into server/web/resources/: the status
icons and tool icons (PNG), the two animated 64-pixel pictures of the command
page (GIF) and favicon.ico.

Plain Python (zlib and struct only), drawing with the helpers of
client_images.py (one set of drawing helpers, one image table per program).
The output is committed; run it again after changing a drawing:

    python3 scripts/web_images.py [name ...]
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_images import (SS, Canvas, size_of, write_images,  # noqa: E402
                           BLUE, DBLUE, LBLUE, GREEN, DGREEN, RED, DRED, AMBER, DAMBER,
                           GREY, DGREY, LGREY, WHITE, check, cross, clock, gear, sync_arrows, page)


# ---- pixels, GIF and ICO output ------------------------------------------------
def rgba(c):
    """The canvas downsampled: a list of (r, g, b, a) tuples, 0..255, row by row."""
    n, s = c.n, SS
    out = []
    for y in range(c.size):
        for x in range(c.size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(s):
                row = (y * s + sy) * n
                for sx in range(s):
                    p = c.px[row + x * s + sx]
                    acc[0] += p[0] * p[3]
                    acc[1] += p[1] * p[3]
                    acc[2] += p[2] * p[3]
                    acc[3] += p[3]
            a = acc[3] / (s * s)
            rgb = [int(round(255 * acc[k] / acc[3])) if acc[3] > 0 else 0 for k in range(3)]
            out.append((rgb[0], rgb[1], rgb[2], int(round(255 * a))))
    return out


def on_background(pixels, bg):
    """Alpha-composites pixels onto an opaque background colour."""
    res = []
    for r, g, b, a in pixels:
        f = a / 255.0
        res.append(tuple(int(round(v * f + w * (1 - f))) for v, w in zip((r, g, b), bg)))
    return res


def palette_for(frames):
    """Up to 256 colours: the most frequent (rounded to 4 bits) of all frames."""
    counts = {}
    for fr in frames:
        for p in fr:
            k = (p[0] >> 4, p[1] >> 4, p[2] >> 4)
            counts[k] = counts.get(k, 0) + 1
    keys = sorted(counts, key=lambda k: -counts[k])[:256]
    pal = [(k[0] * 17, k[1] * 17, k[2] * 17) for k in keys]
    while len(pal) < 256:
        pal.append((0, 0, 0))
    return pal


def nearest(pal, cache, p):
    if p in cache:
        return cache[p]
    best, bd = 0, 1 << 30
    for i, q in enumerate(pal):
        d = (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2
        if d < bd:
            best, bd = i, d
    cache[p] = best
    return best


def lzw(indices, min_code=8):
    """GIF LZW data sub-blocks for a list of palette indices."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    table = {(i,): i for i in range(clear)}
    nxt, size = end + 1, min_code + 1
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w])
        if nxt < 4096:
            table[wk] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            nxt, size = end + 1, min_code + 1
        w = (k,)
    if w:
        emit(table[w])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray([min_code])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks.append(len(chunk))
        blocks.extend(chunk)
    blocks.append(0)
    return bytes(blocks)


def gif(frames, size, delay_cs):
    """An endlessly looping GIF of opaque RGB frames."""
    pal = palette_for(frames)
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", size, size, 0xF7, 0, 0))
    for r, g, b in pal:
        data.extend((r, g, b))
    data.extend(b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00")
    cache = {}
    for fr in frames:
        data.extend(b"\x21\xF9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00")
        data.extend(b"\x2C" + struct.pack("<HHHHB", 0, 0, size, size, 0))
        data.extend(lzw([nearest(pal, cache, p) for p in fr]))
    data.append(0x3B)
    return bytes(data)


def ico(pngs):
    """An ICO file holding PNG images (size, bytes)."""
    head = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, blobs = b"", b""
    for size, blob in pngs:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return head + entries + blobs


# ---- the web interface's images -------------------------------------------------
def d_logo(c):
    c.circle(0.5, 0.5, 0.47, BLUE)
    c.circle(0.5, 0.5, 0.47 * 0.86, DBLUE, alpha=0.25)
    sync_arrows(c, 0.5, 0.5, 0.27, 0.11, WHITE)


def d_idle(c):
    c.circle(0.5, 0.5, 0.42, GREY)
    c.circle(0.5, 0.5, 0.18, LGREY)


def d_ready(c):
    c.circle(0.5, 0.5, 0.45, GREEN)
    check(c, 0.5, 0.5, 0.24, 0.12, WHITE)


def d_active(c):
    c.circle(0.5, 0.5, 0.45, DGREEN)
    c.circle(0.5, 0.5, 0.38, GREEN)
    sync_arrows(c, 0.5, 0.5, 0.22, 0.11, WHITE)


def d_pending(c):
    clock(c, 0.5, 0.5, 0.44, face=WHITE, rim=BLUE)


def d_error(c):
    c.circle(0.5, 0.5, 0.45, RED)
    cross(c, 0.5, 0.5, 0.18, 0.12, WHITE)


def d_warning(c):
    c.poly([(0.5, 0.04), (0.98, 0.92), (0.02, 0.92)], DAMBER)
    c.poly([(0.5, 0.15), (0.88, 0.85), (0.12, 0.85)], AMBER)
    c.rect(0.44, 0.36, 0.56, 0.62, DGREY, radius=0.03)
    c.circle(0.5, 0.74, 0.06, DGREY)


def d_start(c):
    c.poly([(0.22, 0.1), (0.88, 0.5), (0.22, 0.9)], DGREEN)
    c.poly([(0.3, 0.24), (0.74, 0.5), (0.3, 0.76)], GREEN)


def d_stop(c):
    c.rect(0.14, 0.14, 0.86, 0.86, DRED, radius=0.1)
    c.rect(0.22, 0.22, 0.78, 0.78, RED, radius=0.07)


def d_options(c):
    gear(c, 0.5, 0.5, 0.46, DGREY)


def d_delete(c):
    c.rect(0.2, 0.26, 0.8, 0.34, DGREY, radius=0.03)
    c.rect(0.4, 0.14, 0.6, 0.26, DGREY, radius=0.03)
    c.poly([(0.25, 0.36), (0.75, 0.36), (0.7, 0.92), (0.3, 0.92)], DRED)
    c.poly([(0.31, 0.4), (0.69, 0.4), (0.65, 0.87), (0.35, 0.87)], RED)
    for x in (0.42, 0.5, 0.58):
        c.line(x, 0.48, x, 0.8, 0.035, WHITE)


def pulse_frame(i, n):
    def draw(c):
        t = i / float(n)
        r = 0.3 + 0.18 * t
        c.ring(0.5, 0.5, r, 0.05, GREEN, alpha=max(0.0, 1.0 - t))
        c.circle(0.5, 0.5, 0.3, BLUE)
        a = 360.0 * t
        # The arrows turn with the pulse.
        cx, cy, rr = 0.5, 0.5, 0.17
        c.ring(cx, cy, rr, 0.07, WHITE, a0=a + 20, a1=a + 160)
        c.ring(cx, cy, rr, 0.07, WHITE, a0=a + 200, a1=a + 340)
        for base in (a + 160, a + 340):
            rad = math.radians(base)
            c.arrow_head(cx + rr * math.cos(rad), cy - rr * math.sin(rad), base + 90, 0.06, WHITE)
    return draw


def pending_frame(i, n):
    def draw(c):
        c.circle(0.5, 0.5, 0.44, BLUE)
        c.circle(0.5, 0.5, 0.38, WHITE)
        for k in range(12):
            a = math.radians(k * 30)
            c.line(0.5 + 0.31 * math.cos(a), 0.5 - 0.31 * math.sin(a), 0.5 + 0.34 * math.cos(a),
                   0.5 - 0.34 * math.sin(a), 0.02, DGREY)
        a = math.radians(90 - 360.0 * i / n)
        c.line(0.5, 0.5, 0.5 + 0.26 * math.cos(a), 0.5 - 0.26 * math.sin(a), 0.035, DBLUE)
        c.line(0.5, 0.5, 0.5, 0.32, 0.05, DBLUE)
        c.circle(0.5, 0.5, 0.04, DBLUE)
    return draw


# name -> drawing (size from the name's "_<n>px")
WEB_IMAGES = {
    "idle_16px.png": d_idle,
    "ready_16px.png": d_ready,
    "active_16px.png": d_active,
    "pending_16px.png": d_pending,
    "error_16px.png": d_error,
    "warning_16px.png": d_warning,
    "start_16px.png": d_start,
    "stop_16px.png": d_stop,
    "options_16px.png": d_options,
    "delete_16px.png": d_delete,
    "cobalith_64px.png": d_logo,
}
# Animated pictures: name -> (frame maker, frame count, delay in 1/100 s)
WEB_ANIMATIONS = {
    "pulse_64px.gif": (pulse_frame, 12, 8),
    "pending_64px.gif": (pending_frame, 12, 10),
}
PAGE_BACKGROUND = (255, 255, 255)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = os.path.join(root, "server", "web", "resources")
    only = set(sys.argv[1:])
    write_images(WEB_IMAGES, out_dir, only)
    for name, (maker, count, delay) in sorted(WEB_ANIMATIONS.items()):
        if only and name not in only:
            continue
        size = size_of(name)
        frames = []
        for i in range(count):
            c = Canvas(size)
            maker(i, count)(c)
            frames.append(on_background(rgba(c), PAGE_BACKGROUND))
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(gif(frames, size, delay))
    if not only or "favicon.ico" in only:
        pngs = []
        for size in (16, 32):
            c = Canvas(size)
            d_logo(c)
            pngs.append((size, c.png()))
        with open(os.path.join(out_dir, "favicon.ico"), "wb") as f:
            f.write(ico(pngs))


if __name__ == "__main__":
    main()

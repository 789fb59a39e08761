#!/usr/bin/env python3
"""Draws the launcher's placeholder emblem (a ring broken at top and bottom, crossed by an upright
spire) and writes the bundle icons and the raw 32 x 32 window icon into icons/.

Standard library only. Run from anywhere: python3 tools/icons/draw_icons.py
"""

import math
import os
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "icons")

BACKGROUND = (11, 14, 26)   # a shade above the page's #05060C, so the tile reads on dark docks
RING = (201, 162, 74)       # gold
SPIRE = (236, 232, 220)     # bone white


def rounded_square(x, y):
    inset, radius = 0.03, 0.2
    lo, hi = inset + radius, 1 - inset - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= radius * radius and inset <= x <= 1 - inset and inset <= y <= 1 - inset


def ring(x, y):
    r = math.hypot(x - 0.5, y - 0.5)
    return 0.25 <= r <= 0.34 and abs(x - 0.5) > 0.1


def spire(x, y):
    top, widest, bottom, half = 0.07, 0.62, 0.93, 0.075
    if not top <= y <= bottom:
        return False
    t = (y - top) / (widest - top) if y <= widest else (bottom - y) / (bottom - widest)
    return abs(x - 0.5) <= half * t ** (0.8 if y <= widest else 1.0)


def sample(x, y):
    """Colour and coverage of one sample point, top layer first."""
    if spire(x, y):
        return SPIRE
    if ring(x, y):
        return RING
    if rounded_square(x, y):
        return BACKGROUND
    return None


def render(size):
    n = 4 if size <= 128 else 2
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // (n * n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icns(pngs):
    kinds = {32: b"icp5", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[s] + struct.pack(">I", len(d) + 8) + d for s, d in sorted(pngs.items()))
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(pngs):
    sizes = sorted(pngs)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    entries, images = b"", b""
    for s in sizes:
        data = pngs[s]
        dim = 0 if s >= 256 else s
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(images))
        images += data
    return header + entries + images


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    rendered = {s: render(s) for s in (16, 32, 48, 128, 256, 512)}
    pngs = {s: png(s, rows) for s, rows in rendered.items()}
    write("32x32.png", pngs[32])
    write("128x128.png", pngs[128])
    write("128x128@2x.png", pngs[256])
    write("icon.icns", icns({s: pngs[s] for s in (32, 128, 256, 512)}))
    write("icon.ico", ico({s: pngs[s] for s in (16, 32, 48, 256)}))
    write("32x32.rgba", b"".join(rendered[32]))


if __name__ == "__main__":
    main()

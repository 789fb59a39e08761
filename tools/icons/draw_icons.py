#!/usr/bin/python3
"""Draws the launcher's bundle icons and the raw 32 x 32 window icon into icons/: the emblem of
tools/art/emblem.py on a dark rounded tile.

Needs Debian's python3-pil and python3-numpy (make deps). Run from anywhere:
    /usr/bin/python3 tools/icons/draw_icons.py
"""

import io
import os
import struct
import sys

import numpy as np
from PIL import Image, ImageDraw

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "icons")
sys.path.insert(0, os.path.join(ROOT, "tools", "art"))
import emblem  # noqa: E402

TILE_TOP = (20, 30, 50)      # the tile's gradient, a shade above the page's #05060C at the
TILE_BOTTOM = (6, 8, 16)     # bottom, so the icon reads on dark docks and light task bars alike
EDGE = (93, 143, 161, 110)   # accent-dim hairline round the tile


def tile(size, supersample=4):
    n = size * supersample
    inset, radius = round(0.03 * n), round(0.2 * n)
    t = np.linspace(0.0, 1.0, n, dtype=np.float32)[:, None, None]
    ramp = np.array(TILE_TOP, np.float32) * (1 - t) + np.array(TILE_BOTTOM, np.float32) * t
    fill = Image.fromarray(np.broadcast_to(ramp, (n, n, 3)).astype(np.uint8), "RGB").convert("RGBA")
    mask = Image.new("L", (n, n), 0)
    ImageDraw.Draw(mask).rounded_rectangle([inset, inset, n - 1 - inset, n - 1 - inset], radius,
                                           fill=255)
    out = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    out.paste(fill, (0, 0), mask)
    edge = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    ImageDraw.Draw(edge).rounded_rectangle([inset, inset, n - 1 - inset, n - 1 - inset], radius,
                                           outline=EDGE, width=max(1, supersample * size // 64))
    out.alpha_composite(edge)
    return out.convert("RGBa").resize((size, size), Image.LANCZOS).convert("RGBA")


def render(size):
    """One icon: the tile, and the emblem 80 % of its height; thicker strokes at small sizes,
    where the emblem's fine channels would close up, and the halo only where it has room."""
    icon = tile(size)
    height = round(0.8 * size)
    bold = max(0.0, 9.0 * (1 - size / 128))
    mark = emblem.render(height, glow=size >= 128, bold=bold)
    icon.alpha_composite(mark, ((size - mark.width) // 2, (size - mark.height) // 2))
    return icon


def png(image):
    data = io.BytesIO()
    image.save(data, "PNG", optimize=True)
    return data.getvalue()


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
    pngs = {s: png(image) for s, image in rendered.items()}
    write("32x32.png", pngs[32])
    write("128x128.png", pngs[128])
    write("128x128@2x.png", pngs[256])
    write("icon.icns", icns({s: pngs[s] for s in (32, 128, 256, 512)}))
    write("icon.ico", ico({s: pngs[s] for s in (16, 32, 48, 256)}))
    # The default window icon: raw RGBA, 8 bits a channel, rows top to bottom.
    write("32x32.rgba", rendered[32].tobytes())


if __name__ == "__main__":
    main()

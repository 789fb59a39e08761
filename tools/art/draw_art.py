#!/usr/bin/python3
"""Draws the page's artwork into ui/src/assets/, where the page imports it:

  zorvane-emblem.png  391 x 413 RGBA   the emblem (also the page icon)
  zorvane-logo.png   1576 x 354 RGBA   the emblem and the word ZORVANE in Saira Bold
  vask.jpg           2560 x 1440       progressive JPEG: a star field, dark on the left, a
                                       violet-blue fissure edged in fire on the right; stored at
                                       the size it is drawn, so that even at a display scale of 2
                                       (a window of 2000 x 1240 device pixels) the web view scales
                                       it down, never up

Everything is drawn here from a fixed seed; the wordmark comes from the Saira Bold file of the
page's own font package (npm ci in ui/ first). Needs Debian's python3-pil and python3-numpy
(make deps). Run from anywhere:
    /usr/bin/python3 tools/art/draw_art.py [emblem|logo|background ...]
"""

import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
OUT = os.path.join(ROOT, "ui", "src", "assets")
SAIRA_BOLD = os.path.join(ROOT, "ui", "node_modules", "@expo-google-fonts", "saira", "700Bold",
                          "Saira_700Bold.ttf")
sys.path.insert(0, HERE)
import emblem  # noqa: E402

SEED = 20260615

EMBLEM_SIZE = (391, 413)
LOGO_SIZE = (1576, 354)
BACKGROUND_SIZE = (2560, 1440)


def save_png(image, name):
    image.save(os.path.join(OUT, name), "PNG", optimize=True)


# ---- emblem and logo ----

def draw_emblem():
    mark = emblem.render(EMBLEM_SIZE[1])
    assert mark.size == EMBLEM_SIZE, mark.size
    return mark


def wordmark_mask(text, font_size, tracking, supersample):
    """The word as a coverage mask, one glyph at a time so that the tracking is ours."""
    font = ImageFont.truetype(SAIRA_BOLD, round(font_size * supersample))
    advances = [font.getlength(c) for c in text]
    gap = tracking * font_size * supersample
    width = round(sum(advances) + gap * (len(text) - 1))
    # Room above and below the flat caps for the round letters' overshoot.
    top, bottom = font.getbbox("O")[1], font.getbbox("O")[3]
    mask = Image.new("L", (width, bottom - top), 0)
    draw = ImageDraw.Draw(mask)
    x = 0.0
    for c, advance in zip(text, advances):
        draw.text((x, -top), c, font=font, fill=255)
        x += advance + gap
    return mask


def draw_logo():
    W, H = LOGO_SIZE
    ss = 4
    logo = Image.new("RGBA", LOGO_SIZE, (0, 0, 0, 0))
    mark = emblem.render(340)
    logo.alpha_composite(mark, (6, (H - mark.height) // 2))

    left, right = mark.width + 6 + 52, W - 14
    # The cap height that fills the room to the right at the chosen tracking.
    tracking = 0.2
    probe = wordmark_mask("ZORVANE", 100, tracking, 1)
    font_size = 100 * (right - left) / probe.width
    mask = wordmark_mask("ZORVANE", font_size, tracking, ss)
    mask = mask.resize((round(mask.width / ss), round(mask.height / ss)), Image.LANCZOS)
    cover = np.asarray(mask, np.float32) / 255.0
    h, w = cover.shape

    # Pale steel lit from above, cooling to the accent at the foot of the letters, with a
    # bright line where the spire's waist crosses them.
    t = np.linspace(0, 1, h, dtype=np.float32)[:, None]
    stops = [(0.0, (255, 255, 255)), (0.47, (226, 244, 252)), (0.53, (176, 222, 242)),
             (1.0, (126, 200, 232))]
    rgb = np.zeros((h, w, 3), np.float32)
    for ch in range(3):
        rgb[..., ch] = np.interp(t, [p for p, _ in stops], [c[ch] for _, c in stops])
    text = np.dstack([rgb, cover * 255]).astype(np.uint8)
    text_img = Image.fromarray(text, "RGBA")

    y = round(emblem.CY / emblem.BOX_H * H - h / 2)
    # The halo needs room round the letters; it is clipped only by the logo's own edges.
    spread = Image.new("L", LOGO_SIZE, 0)
    spread.paste(mask, (left, y))
    halo = spread.filter(ImageFilter.GaussianBlur(14)).point(lambda v: v * 40 // 100)
    halo_rgba = Image.new("RGBA", LOGO_SIZE, emblem.ACCENT + (0,))
    halo_rgba.putalpha(halo)
    logo.alpha_composite(halo_rgba)
    logo.alpha_composite(text_img, (left, y))
    return logo


# ---- background ----

def value_noise(rng, shape, cells, octaves=5, persistence=0.55):
    """Smooth fractal noise in [0, 1]: random grids upsampled bicubically, summed by octave."""
    H, W = shape
    total = np.zeros(shape, np.float32)
    amp, norm = 1.0, 0.0
    for o in range(octaves):
        gh, gw = max(2, round(cells[0] * 2 ** o)), max(2, round(cells[1] * 2 ** o))
        grid = rng.random((gh, gw)).astype(np.float32)
        layer = np.asarray(Image.fromarray(grid, "F").resize((W, H), Image.BICUBIC), np.float32)
        # Bicubic steps leave faint creases at the grid lines; a blur of a third of a cell
        # irons them out.
        total += amp * fblur(layer, min(H / gh, W / gw) / 3)
        norm += amp
        amp *= persistence
    return np.clip(total / norm, 0, 1)


def midpoint_line(rng, n_steps, amplitude, jag):
    """A 1-D midpoint-displacement line of n_steps + 1 points (n_steps a power of two)."""
    n = n_steps + 1
    xs = np.zeros(n)
    xs[0], xs[-1] = rng.normal(0, amplitude * 0.5), rng.normal(0, amplitude * 0.5)
    span, scale = n_steps, amplitude
    while span > 1:
        half = span // 2
        for i in range(half, n - 1, span):
            xs[i] = (xs[i - half] + xs[i + half]) / 2 + rng.normal(0, scale)
        span, scale = half, scale * jag
    return xs


def rift_polygon(rng, ys, xs, widths, roughness):
    """Outline of a crack along (ys, xs): each lip jagged on its own, never crossing the other."""
    n = len(ys)
    steps = n - 1
    lips = []
    for side in (-1, 1):
        jag = midpoint_line(rng, steps, roughness, 0.62)
        offset = np.maximum(widths * (1 + 0.35 * np.tanh(jag / max(roughness, 1e-6))), 0.4)
        lips.append([(float(x + side * o), float(y)) for y, x, o in zip(ys, xs, offset)])
    return lips[0] + lips[1][::-1]


def polygon_mask(size, polygons, supersample=2):
    W, H = size
    img = Image.new("L", (W * supersample, H * supersample), 0)
    draw = ImageDraw.Draw(img)
    for poly in polygons:
        draw.polygon([(x * supersample, y * supersample) for x, y in poly], fill=255)
    return np.asarray(img.resize(size, Image.LANCZOS), np.float32) / 255.0


def _box(a, r, axis):
    """Running mean of width 2r+1 along one axis, edges held."""
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r + 1, r)
    c = np.cumsum(np.pad(a, pad, mode="edge"), axis=axis, dtype=np.float64)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * r + 1)).astype(np.float32)


def fblur(a, sigma):
    """Gaussian blur of a float array (2-D, or 3-D with channels last) by three box passes; wide
    blurs run on a reduced copy, which loses nothing a wide blur would keep."""
    if sigma < 0.5:
        return a
    if sigma > 12:
        f = int(sigma // 6)
        h, w = a.shape[:2]
        small = a[: h - h % f, : w - w % f]
        small = small.reshape(h // f, f, w // f, f, *a.shape[2:]).mean(axis=(1, 3))
        small = fblur(small, sigma / f)
        up = [np.asarray(Image.fromarray(small[..., c] if a.ndim == 3 else small, "F").resize(
            (w, h), Image.BICUBIC), np.float32) for c in range(a.shape[2] if a.ndim == 3 else 1)]
        up = np.stack(up, axis=-1) if a.ndim == 3 else up[0]
        return fblur(up, f / 2)
    r = max(1, round((np.sqrt(4 * sigma * sigma + 1) - 1) / 2))
    out = a.astype(np.float32)
    for _ in range(3):
        out = _box(_box(out, r, 0), r, 1)
    return out


def draw_background():
    W, H = BACKGROUND_SIZE
    rng = np.random.default_rng(SEED)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    u, v = xx / W, yy / H
    light = np.zeros((H, W, 3), np.float32)  # linear light, tone-mapped at the end

    def add(weight, colour):
        light[...] += weight[..., None] * np.asarray(colour, np.float32)[None, None, :]

    # The rift: one crack from the top edge to the bottom edge at three quarters of the width,
    # leaning and wandering, widest a little above the middle; three thin branches split off it.
    steps = 256
    ys = np.linspace(-0.03 * H, 1.03 * H, steps + 1)
    t = np.linspace(0, 1, steps + 1)
    xs = 0.765 * W + 90 * (t - 0.5) + midpoint_line(rng, steps, 70, 0.62)
    widths = 3 + 44 * np.exp(-((t - 0.42) / 0.2) ** 2) + 12 * np.exp(-((t - 0.76) / 0.09) ** 2)
    polygons = [rift_polygon(rng, ys, xs, widths, 9.0)]
    for start, direction, length in ((0.27, -1, 0.2), (0.58, 1, 0.16), (0.47, -1, 0.08)):
        i0 = int(start * steps)
        n = 64
        by = np.linspace(ys[i0], ys[i0] + length * H, n + 1)
        bt = np.linspace(0, 1, n + 1)
        bx = xs[i0] + direction * 0.07 * W * bt ** 0.7 + midpoint_line(rng, n, 26, 0.6) * bt
        bw = 6 * (1 - bt) ** 1.3 + 0.4
        polygons.append(rift_polygon(rng, by, bx, bw, 2.0))
    crack = polygon_mask((W, H), polygons)

    edge_soft = fblur(crack, 4)
    depth = fblur(crack, 14)                 # high in the middle of the wide part
    lips = np.clip(edge_soft * (1 - edge_soft) * 4, 0, 1)
    near = fblur(crack, 34)
    glow = fblur(crack, 90)
    haze = fblur(crack, 300)

    # Deep space: near the window colour on the left, a violet-blue nebula gathering round the
    # rift on the right, its dust lit by the rift.
    clouds = value_noise(rng, (H, W), (3, 5))
    wisps = value_noise(rng, (H, W), (7, 12), octaves=6, persistence=0.6)
    rightward = np.clip((u - 0.3) / 0.7, 0, 1) ** 1.8
    add(np.full((H, W), 0.0012, np.float32) * (1 + v), (0.5, 0.6, 1.0))
    dust = np.clip(clouds - 0.3, 0, 1) ** 1.4 + 0.8 * np.clip(wisps - 0.5, 0, 1) ** 1.5
    add(dust * rightward * (0.04 + haze * 1.6), (0.30, 0.20, 1.0))

    # The light of the rift: a wide violet-blue haze and glow round it, and its inside, violet
    # near the lips and blue-white where it is deepest, streaked with brighter currents.
    add(haze * 1.0, (0.10, 0.07, 0.42))
    add(glow * 0.8, (0.20, 0.14, 0.85))
    add(near * 0.6, (0.20, 0.18, 1.00))
    currents = value_noise(rng, (H, W), (36, 64), octaves=4, persistence=0.6)
    inside = crack * (0.5 + 0.5 * np.clip(depth * 1.6, 0, 1)) * (0.35 + 1.3 * currents ** 2)
    core = np.clip(depth * 1.5 - 0.45, 0, 1) ** 2 * crack * (0.6 + 0.8 * currents)
    add(inside * 2.0, (0.17, 0.12, 1.00))
    add(core * 1.3, (0.30, 0.50, 1.00))

    # Fire along the lips, burning unevenly, with tongues of flame licking outward and a warm
    # glow beside them.
    flicker = value_noise(rng, (H, W), (50, 90), octaves=3, persistence=0.55)
    burn = 0.4 + 1.2 * np.clip(flicker * 1.7 - 0.35, 0, 1)
    add(lips * burn * 2.4, (1.00, 0.26, 0.04))
    add(lips * burn ** 2 * 0.5, (1.00, 0.62, 0.22))
    outside = 1 - crack
    tongues = value_noise(rng, (H, W), (110, 190), octaves=3, persistence=0.55)
    reach = np.clip(fblur(crack, 11) * 2.6, 0, 1) * outside
    flame = reach * np.clip(tongues * 2.6 - 1.0, 0, 1) * (0.5 + flicker)
    add(flame * 2.0, (1.00, 0.26, 0.04))
    warm = np.clip(fblur(crack, 24) * 1.8, 0, 1) * outside * (0.4 + flicker)
    add(warm * 0.45, (0.95, 0.22, 0.03))

    # Embers drifting from the fire, thinning out away from the rift.
    count = 5000
    ex = rng.integers(0, W, count)
    ey = rng.integers(0, H, count)
    keep = rng.random(count) < np.clip(glow[ey, ex] * 2.5, 0, 1) ** 1.5
    ember_layer = np.zeros((H, W), np.float32)
    ember_layer[ey[keep], ex[keep]] = rng.uniform(0.2, 1.0, int(keep.sum()))
    add(fblur(ember_layer, 0.9) * 6.0, (1.0, 0.55, 0.20))

    # Stars: many faint points, fewer bright ones with a small halo; most white, some blue, a
    # few warm. Fewer show through the rift's glow, and the left is quieter but not empty.
    stars = np.zeros((H, W, 3), np.float32)
    count = 30000
    sx = rng.integers(0, W, count)
    sy = rng.integers(0, H, count)
    # Clustered, not sprinkled evenly: a star is kept where a coarse noise field allows it.
    density = value_noise(rng, (H, W), (4, 7), octaves=4, persistence=0.6)
    kept = rng.random(count) < np.clip(density[sy, sx] * 1.6 - 0.35, 0.08, 1) ** 1.5
    sx, sy = sx[kept], sy[kept]
    count = len(sx)
    brightness = (rng.pareto(2.4, count) * 0.04 + 0.012).astype(np.float32)
    tint = rng.choice(3, count, p=[0.55, 0.35, 0.10])
    palette = np.array([(1.0, 1.0, 1.0), (0.72, 0.82, 1.0), (1.0, 0.82, 0.62)], np.float32)
    np.add.at(stars, (sy, sx), brightness[:, None] * palette[tint])
    bright = brightness > 0.25
    halo_src = np.zeros((H, W, 3), np.float32)
    np.add.at(halo_src, (sy[bright], sx[bright]), brightness[bright, None] * palette[tint[bright]])
    star_light = fblur(stars, 0.6) * 3.0 + fblur(halo_src, 2.2) * 6.0
    star_vis = (1 - np.clip(near * 1.5 + glow * 0.5, 0, 1)) * (0.5 + 0.5 * u)
    light += star_light * star_vis[..., None]

    # Tone mapping with a soft shoulder, then sRGB, with a little dither against banding.
    mapped = 1 - np.exp(-light)
    srgb = np.where(mapped <= 0.0031308, mapped * 12.92, 1.055 * np.power(mapped, 1 / 2.4) - 0.055)
    srgb = srgb * 255 + rng.uniform(-0.5, 0.5, srgb.shape).astype(np.float32)
    return Image.fromarray(np.clip(srgb, 0, 255).astype(np.uint8), "RGB")


def main(args):
    wanted = set(args) or {"emblem", "logo", "background"}
    if "logo" in wanted and not os.path.exists(SAIRA_BOLD):
        sys.exit(f"draw_art: {SAIRA_BOLD} is missing; run npm ci in ui/ first")
    os.makedirs(OUT, exist_ok=True)
    if "emblem" in wanted:
        save_png(draw_emblem(), "zorvane-emblem.png")
    if "logo" in wanted:
        logo = draw_logo()
        assert logo.size == LOGO_SIZE, logo.size
        save_png(logo, "zorvane-logo.png")
    if "background" in wanted:
        art = draw_background()
        assert art.size == BACKGROUND_SIZE, art.size
        art.save(os.path.join(OUT, "vask.jpg"), "JPEG", quality=95, progressive=True,
                 optimize=True, subsampling=0)


if __name__ == "__main__":
    main(sys.argv[1:])

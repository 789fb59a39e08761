"""The Zorvane emblem: a ring broken at top and bottom, crossed by an upright spire.

The geometry lives in a 391 x 413 design box (the size of the page's emblem image); `render`
draws it at any height, supersampled, so the page art and the bundle icons share one drawing.
"""

import math

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

BOX_W, BOX_H = 391.0, 413.0
CX, CY = BOX_W / 2, 206.0

RING_OUTER, RING_INNER = 146.0, 114.0
CLEARANCE = 15.0           # dark channel between the spire and the broken ends of the ring

SPIRE_TOP, SPIRE_BOTTOM = 10.0, 403.0
SPIRE_WAIST = 226.0        # widest point, a little below the ring's centre
SPIRE_HALF = 31.0

ACCENT = (158, 228, 255)   # the page's accent colour #9ee4ff


def spire_half_width(y, bold=0.0):
    """Half-width of the spire at height y: concave flanks up to the waist, straighter below."""
    if y <= SPIRE_TOP or y >= SPIRE_BOTTOM:
        return 0.0
    if y <= SPIRE_WAIST:
        t = (y - SPIRE_TOP) / (SPIRE_WAIST - SPIRE_TOP)
        w = SPIRE_HALF * t ** 1.45
    else:
        t = (SPIRE_BOTTOM - y) / (SPIRE_BOTTOM - SPIRE_WAIST)
        w = SPIRE_HALF * t ** 1.15
    return w + bold * min(1.0, 6 * t)


def _profile(bold, steps=240):
    ys = np.linspace(SPIRE_TOP, SPIRE_BOTTOM, steps)
    return [(float(y), spire_half_width(float(y), bold)) for y in ys]


def _gradient(stops, t):
    """Colour ramp: stops is a list of (position, (r, g, b)); t an array in [0, 1]."""
    t = np.clip(t, 0.0, 1.0)
    out = np.zeros(t.shape + (3,), np.float32)
    pos = [p for p, _ in stops]
    for ch in range(3):
        out[..., ch] = np.interp(t, pos, [c[ch] for _, c in stops])
    return out


def _mask(size, draw_fn):
    img = Image.new("L", size, 0)
    draw_fn(ImageDraw.Draw(img))
    return np.asarray(img, np.float32) / 255.0


def render(height, *, glow=True, bold=0.0, supersample=4):
    """The emblem as an RGBA image `height` pixels high (width in the design box's proportion).

    `bold` widens the ring and the spire in design units, for the small icon sizes where the
    hairline details would vanish; `glow` adds the soft accent halo of the page art.
    """
    k = height * supersample / BOX_H
    W, H = round(BOX_W * k), round(height * supersample)
    px = lambda v: v * k  # noqa: E731  (design units to supersampled pixels)

    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    dx, dy = xx / k - CX, yy / k - CY
    r = np.hypot(dx, dy)
    theta = np.arctan2(dy, dx)

    r_out, r_in = RING_OUTER + bold, RING_INNER - bold
    profile = _profile(bold)

    # The channel that breaks the ring follows the spire's flanks at a constant clearance, so the
    # ring's ends are cut parallel to the spire they frame.
    def channel(d):
        left = [(px(CX - w - CLEARANCE), px(y)) for y, w in profile]
        right = [(px(CX + w + CLEARANCE), px(y)) for y, w in reversed(profile)]
        d.polygon(left + right, fill=255)
        # Beyond the spire's tips the channel stays open at the width it had there.
        top_w = spire_half_width(CY - r_out, bold) + CLEARANCE
        bottom_w = spire_half_width(CY + r_out, bold) + CLEARANCE
        d.rectangle([px(CX - top_w), 0, px(CX + top_w), px(CY - r_out + 2)], fill=255)
        d.rectangle([px(CX - bottom_w), px(CY + r_out - 2), px(CX + bottom_w), H], fill=255)

    cut = _mask((W, H), channel)

    def ring_shape(d):
        d.ellipse([px(CX - r_out), px(CY - r_out), px(CX + r_out), px(CY + r_out)], fill=255)
        d.ellipse([px(CX - r_in), px(CY - r_in), px(CX + r_in), px(CY + r_in)], fill=0)

    ring = _mask((W, H), ring_shape) * (1.0 - cut)

    def spire_left(d):
        d.polygon([(px(CX - w), px(y)) for y, w in profile] + [(px(CX), px(SPIRE_BOTTOM)),
                                                                 (px(CX), px(SPIRE_TOP))], fill=255)

    def spire_right(d):
        d.polygon([(px(CX + w), px(y)) for y, w in profile] + [(px(CX), px(SPIRE_BOTTOM)),
                                                                 (px(CX), px(SPIRE_TOP))], fill=255)

    left = _mask((W, H), spire_left)
    right = _mask((W, H), spire_right) * (1.0 - left)

    # Ring: brushed steel lit from the upper left, brighter towards its outer rim, with a thin
    # dark groove running round its middle.
    light = 0.5 + 0.5 * np.cos(theta - math.radians(-135))
    across = np.clip((r - r_in) / (r_out - r_in), 0, 1)
    # Bevel: the outer half of the band faces the light, the inner half turns away from it.
    bevel = np.where(across > 0.5, 1.0, 0.55)
    shade = (0.1 + 0.8 * light) * bevel + 0.1 * across
    ring_rgb = _gradient([(0.0, (22, 40, 58)), (0.35, (62, 104, 126)), (0.7, (150, 206, 230)),
                          (1.0, (244, 252, 255))], shade)
    groove_r = (r_in + r_out) / 2
    groove = np.exp(-((r - groove_r) / max(0.9, 0.05 * (r_out - r_in))) ** 2)
    ring_rgb *= (1.0 - 0.45 * groove)[..., None]
    rim = np.exp(-((r - (r_out - 1.2)) / 1.2) ** 2) * light
    ring_rgb += (rim * 60)[..., None]

    # Spire: two facets, the lit one pale and the shaded one in the accent, both fading
    # towards the tips; a bright ridge down the middle.
    along = np.clip((yy / k - SPIRE_TOP) / (SPIRE_BOTTOM - SPIRE_TOP), 0, 1)
    waist = (SPIRE_WAIST - SPIRE_TOP) / (SPIRE_BOTTOM - SPIRE_TOP)
    glow_along = 1.0 - np.abs(along - waist) / np.where(along < waist, waist, 1 - waist)
    lit = _gradient([(0.0, (190, 236, 255)), (0.6, (236, 249, 255)), (1.0, (255, 255, 255))],
                    glow_along)
    shaded = _gradient([(0.0, (40, 86, 112)), (0.6, (96, 170, 204)), (1.0, (158, 228, 255))],
                       glow_along)
    ridge = np.exp(-((xx / k - CX) / 1.1) ** 2) * (left + right)
    spire_a = left + right

    rgb = ring_rgb * ring[..., None]
    rgb = rgb * (1 - spire_a[..., None]) + lit * left[..., None] + shaded * right[..., None]
    rgb += (ridge * 40)[..., None]
    alpha = np.clip(ring + spire_a, 0, 1)

    if glow:
        # A halo in the accent colour under the whole mark, and a brighter heart where the
        # spire is widest.
        base = Image.fromarray((alpha * 255).astype(np.uint8))
        halo = np.asarray(base.filter(ImageFilter.GaussianBlur(px(9))), np.float32) / 255.0
        wide = np.asarray(base.filter(ImageFilter.GaussianBlur(px(26))), np.float32) / 255.0
        halo_a = np.clip(0.42 * halo + 0.22 * wide, 0, 1) * (1 - alpha)
        heart = np.exp(-(((xx / k - CX) / 30) ** 2 + ((yy / k - SPIRE_WAIST) / 70) ** 2))
        halo_a = np.clip(halo_a + 0.25 * heart * (1 - alpha), 0, 1)
        out_a = alpha + halo_a
        halo_rgb = np.array(ACCENT, np.float32)
        rgb = (rgb * alpha[..., None] + halo_rgb * halo_a[..., None]) / np.maximum(out_a, 1e-6)[
            ..., None]
        alpha = out_a

    rgba = np.dstack([np.clip(rgb, 0, 255), np.clip(alpha, 0, 1) * 255]).astype(np.uint8)
    img = Image.fromarray(rgba, "RGBA")
    if supersample > 1:
        # Downsample in premultiplied form so that edges do not pick up dark fringes.
        pre = img.convert("RGBa")
        img = pre.resize((round(W / supersample), round(H / supersample)),
                         Image.LANCZOS).convert("RGBA")
    return img

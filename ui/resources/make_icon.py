#!/usr/bin/env python3
"""Draws the Orvik Updater icon and writes it as SVG and as PNG at 16, 32,
48, 128 and 256 pixels (the window and the desktop use 48 and up; the
Windows icon takes them all, so that its small sizes are drawn, not shrunk).

This script is the icon's editable source: change it, run it, commit what it
writes.

    python3 ui/resources/make_icon.py ui/resources

writes icon.svg and icon-SIZE.png for each size into the folder
given. The picture is a rounded tile in the banner's navy-to-teal gradient,
four piano keys at the bottom and an arrow coming down onto them: new
firmware going into the instrument.

The picture is one list of shapes on a 256 x 256 canvas. The SVG names the
same shapes; the PNGs are rasterised here from each shape's signed distance
(the coverage of a pixel is how far inside the edge its centre lies), so the
PNGs and the SVG are the same drawing and no outside tool is needed. The PNG
files are written byte by byte (RGBA, 8 bits, zlib) with no time stamp, so
running the script twice gives the same files.
"""

import math
import os
import struct
import sys
import zlib

CANVAS = 256
PNG_SIZES = (16, 32, 48, 128, 256)

# The banner's palette: navy at the top left, teal at the bottom right.
NAVY = (12, 28, 66)
TEAL = (8, 128, 136)
KEY_WHITE = (246, 250, 252)
KEY_BLACK = (16, 30, 48)
ARROW = (190, 240, 245)

# The tile leaves a margin, as icon themes expect, so that the icon does not
# look larger than its neighbours in a menu.
TILE = (16.0, 16.0, 240.0, 240.0)
TILE_RADIUS = 44.0

# Four white keys (F, G, A, B) with the black keys after F, G and A.
KEYS_LEFT, KEYS_RIGHT = 44.0, 212.0
KEYS_TOP, KEYS_BOTTOM = 134.0, 212.0
KEY_GAP = 6.0
WHITE_KEYS = 4
BLACK_KEY_WIDTH, BLACK_KEY_BOTTOM = 22.0, 182.0

# The arrow: a shaft and a head whose tip stops short of the keys.
SHAFT = (111.0, 36.0, 145.0, 86.0)
HEAD = ((76.0, 80.0), (180.0, 80.0), (128.0, 124.0))


def gradient(x1, y1, x2, y2, c1, c2):
    return ("gradient", (x1, y1, x2, y2), c1, c2)


def solid(colour, opacity=1.0):
    return ("solid", colour, opacity)


def shapes():
    """The drawing, back to front: (kind, geometry, paint)."""
    out = [
        ("rect", (TILE, TILE_RADIUS), gradient(TILE[0], TILE[1], TILE[2], TILE[3], NAVY, TEAL)),
    ]
    white_w = (KEYS_RIGHT - KEYS_LEFT - (WHITE_KEYS - 1) * KEY_GAP) / WHITE_KEYS
    for i in range(WHITE_KEYS):
        x0 = KEYS_LEFT + i * (white_w + KEY_GAP)
        out.append(("rect", ((x0, KEYS_TOP, x0 + white_w, KEYS_BOTTOM), 6.0), solid(KEY_WHITE)))
    for boundary in range(1, WHITE_KEYS):
        centre = KEYS_LEFT + boundary * (white_w + KEY_GAP) - KEY_GAP / 2.0
        box = (centre - BLACK_KEY_WIDTH / 2.0, KEYS_TOP, centre + BLACK_KEY_WIDTH / 2.0,
               BLACK_KEY_BOTTOM)
        out.append(("rect", (box, 4.0), solid(KEY_BLACK)))
    out.append(("rect", (SHAFT, 5.0), solid(ARROW)))
    out.append(("polygon", HEAD, solid(ARROW)))
    return out


# ---------------------------------------------------------------------------
# Signed distances, in canvas units: negative inside, positive outside.

def rect_distance(px, py, box, r):
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def polygon_distance(px, py, points):
    best = float("inf")
    inside = False
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        t = ((px - ax) * ex + (py - ay) * ey) / (ex * ex + ey * ey)
        t = min(max(t, 0.0), 1.0)
        best = min(best, math.hypot(px - ax - t * ex, py - ay - t * ey))
        # Even-odd crossing test for the sign.
        if (ay > py) != (by > py) and px < ax + (py - ay) * ex / ey:
            inside = not inside
    return -best if inside else best


def bounds(kind, geometry):
    if kind == "rect":
        return geometry[0]
    xs = [p[0] for p in geometry]
    ys = [p[1] for p in geometry]
    return (min(xs), min(ys), max(xs), max(ys))


def paint_colour(paint, px, py):
    if paint[0] == "solid":
        return paint[1], paint[2]
    (x1, y1, x2, y2), c1, c2 = paint[1], paint[2], paint[3]
    dx, dy = x2 - x1, y2 - y1
    t = ((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return tuple(c1[i] + (c2[i] - c1[i]) * t for i in range(3)), 1.0


# ---------------------------------------------------------------------------
# Rasterising

def render(size):
    """Rows of premultiplied (r, g, b, a) floats, 0..1, size x size."""
    unit = CANVAS / size  # canvas units per pixel
    img = [[[0.0, 0.0, 0.0, 0.0] for _ in range(size)] for _ in range(size)]
    for kind, geometry, paint in shapes():
        bx0, by0, bx1, by1 = bounds(kind, geometry)
        for y in range(max(0, int(by0 / unit) - 1), min(size, int(by1 / unit) + 2)):
            py = (y + 0.5) * unit
            row = img[y]
            for x in range(max(0, int(bx0 / unit) - 1), min(size, int(bx1 / unit) + 2)):
                px = (x + 0.5) * unit
                if kind == "rect":
                    d = rect_distance(px, py, geometry[0], geometry[1])
                else:
                    d = polygon_distance(px, py, geometry)
                cover = min(max(0.5 - d / unit, 0.0), 1.0)
                if cover <= 0.0:
                    continue
                colour, opacity = paint_colour(paint, px, py)
                a = cover * opacity
                p = row[x]
                for i in range(3):
                    p[i] = colour[i] / 255.0 * a + p[i] * (1.0 - a)
                p[3] = a + p[3] * (1.0 - a)
    return img


def to_rgba_bytes(img):
    rows = []
    for row in img:
        out = bytearray()
        for r, g, b, a in row:
            if a <= 0.0:
                out += b"\0\0\0\0"
                continue
            out += bytes(int(round(min(1.0, c / a) * 255.0)) for c in (r, g, b))
            out.append(int(round(a * 255.0)))
        rows.append(bytes(out))
    return rows


# ---------------------------------------------------------------------------
# PNG

def png_chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered_rows(rows, bpp=4):
    """Each row with the PNG filter that leaves the smallest residues, the
    usual heuristic: the gradient then compresses to a fraction."""
    prev = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for kind in range(5):
            out = bytearray(len(row))
            for i, v in enumerate(row):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
                out[i] = (v - pred) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in out)
            candidates.append((cost, kind, out))
        _, kind, out = min(candidates, key=lambda c: (c[0], c[1]))
        yield bytes((kind,)) + bytes(out)
        prev = row


def png_bytes(size, rows):
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    data = zlib.compress(b"".join(filtered_rows(rows)), 9)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", data)
            + png_chunk(b"IEND", b""))


# ---------------------------------------------------------------------------
# SVG

def hex_colour(c):
    return "#%02x%02x%02x" % tuple(int(round(v)) for v in c)


def num(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def svg_text():
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{CANVAS}" height="{CANVAS}" '
        f'viewBox="0 0 {CANVAS} {CANVAS}">',
        "  <title>Orvik Updater</title>",
    ]
    defs, body = [], []
    for kind, geometry, paint in shapes():
        if paint[0] == "gradient":
            gid = f"g{len(defs)}"
            (x1, y1, x2, y2), c1, c2 = paint[1], paint[2], paint[3]
            defs.append(
                f'    <linearGradient id="{gid}" gradientUnits="userSpaceOnUse" '
                f'x1="{num(x1)}" y1="{num(y1)}" x2="{num(x2)}" y2="{num(y2)}">'
                f'<stop offset="0" stop-color="{hex_colour(c1)}"/>'
                f'<stop offset="1" stop-color="{hex_colour(c2)}"/></linearGradient>'
            )
            fill = f'fill="url(#{gid})"'
        else:
            fill = f'fill="{hex_colour(paint[1])}"'
            if paint[2] < 1.0:
                fill += f' fill-opacity="{num(paint[2])}"'
        if kind == "rect":
            (x0, y0, x1, y1), r = geometry
            body.append(
                f'  <rect x="{num(x0)}" y="{num(y0)}" width="{num(x1 - x0)}" '
                f'height="{num(y1 - y0)}" rx="{num(r)}" {fill}/>'
            )
        else:
            pts = " ".join(f"{num(x)},{num(y)}" for x, y in geometry)
            body.append(f'  <polygon points="{pts}" {fill}/>')
    if defs:
        lines += ["  <defs>"] + defs + ["  </defs>"]
    lines += body + ["</svg>", ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT_FOLDER")
    folder = sys.argv[1]
    with open(os.path.join(folder, "icon.svg"), "w", encoding="utf-8") as f:
        f.write(svg_text())
    for size in PNG_SIZES:
        with open(os.path.join(folder, f"icon-{size}.png"), "wb") as f:
            f.write(png_bytes(size, to_rgba_bytes(render(size))))


if __name__ == "__main__":
    main()

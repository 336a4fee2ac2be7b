#!/usr/bin/env python3
"""Draws the Orvik Updater banner and writes it as cover.bmp.

This script is the banner's editable source: change it, run it, commit both.

    python3 ui/resources/make_cover.py ui/resources/cover.bmp

The picture is 480 x 70, 24-bit, uncompressed, rows stored bottom-up, which
is what the program embeds and what wxWidgets' BMP reader takes as is. The
file is written byte by byte here so the header is exactly the one the
program expects (100,854 bytes in all).

The four corner pixels are fixed marker colours, so the tests can tell
whether the picture was loaded upside down, mirrored, or with red and blue
swapped (x, y with y = 0 the top row as seen on screen):

    (0, 0)    top-left      RGB (255,   0,   0)  red
    (479, 0)  top-right     RGB (  0, 255,   0)  green
    (0, 69)   bottom-left   RGB (  0,   0, 255)  blue
    (479, 69) bottom-right  RGB (255, 255,   0)  yellow

Everything else is drawn here; only the lettering is rasterised by
ImageMagick's convert (DejaVu fonts), because antialiased glyphs are not
something worth reimplementing in a build helper.
"""

import math
import struct
import subprocess
import sys

WIDTH, HEIGHT = 480, 70

CORNER_MARKERS = {
    (0, 0): (255, 0, 0),
    (WIDTH - 1, 0): (0, 255, 0),
    (0, HEIGHT - 1): (0, 0, 255),
    (WIDTH - 1, HEIGHT - 1): (255, 255, 0),
}

# Gradient ends: deep navy on the left behind the name, teal on the right.
LEFT_COLOUR = (12, 28, 66)
RIGHT_COLOUR = (8, 128, 136)

# The main window is white, so the banner's rounded corners fade to white.
OUTSIDE = (255, 255, 255)
CORNER_RADIUS = 9.0

TITLE = "Orvik Updater"
TAGLINE = "MIDI firmware updater"


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def lerp(a, b, t):
    return a + (b - a) * t


def smoothstep(t):
    t = clamp01(t)
    return t * t * (3.0 - 2.0 * t)


def blend(img, x, y, colour, alpha):
    """Paints colour over pixel (x, y) with the given coverage."""
    if alpha <= 0.0:
        return
    alpha = min(alpha, 1.0)
    p = img[y][x]
    img[y][x] = tuple(lerp(p[i], colour[i], alpha) for i in range(3))


def rounded_rect_cover(px, py, x0, y0, x1, y1, r):
    """Coverage of pixel centre (px, py) by a rounded rectangle, from its
    signed distance: cheap antialiasing without supersampling."""
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return clamp01(0.5 - (outside + inside - r))


def draw_background(img):
    for y in range(HEIGHT):
        # A little light from above, so the strip reads as a raised panel.
        shade = 1.0 + 0.16 * (1.0 - y / (HEIGHT - 1)) - 0.08 * (y / (HEIGHT - 1))
        for x in range(WIDTH):
            t = smoothstep(x / (WIDTH - 1))
            img[y][x] = tuple(
                min(255.0, lerp(LEFT_COLOUR[i], RIGHT_COLOUR[i], t) * shade) for i in range(3)
            )
    # A thin highlight line just under the top edge, like a bevel.
    for x in range(WIDTH):
        blend(img, x, 1, (255, 255, 255), 0.10)


def draw_waves(img):
    """Three sine lines drifting out of the keyboard to the left, fading in,
    so the picture says "sound" without words."""
    x_start, x_end = 272.0, 352.0
    waves = [
        # centre y, amplitude, wavelength, phase, stroke width, opacity
        (35.0, 11.0, 46.0, 0.0, 1.6, 0.55),
        (35.0, 7.0, 31.0, 1.3, 1.2, 0.40),
        (35.0, 15.0, 64.0, 2.4, 1.0, 0.28),
    ]
    for cy, amp, wl, phase, width, opacity in waves:
        k = 2.0 * math.pi / wl
        for x in range(int(x_start), int(x_end) + 1):
            fade = smoothstep((x - x_start) / 40.0) * smoothstep((x_end - x) / 6.0)
            # Amplitude grows towards the keys: the sound is loudest there.
            a = amp * (0.35 + 0.65 * (x - x_start) / (x_end - x_start))
            fx = x + 0.5
            yc = cy + a * math.sin(k * fx + phase)
            slope = a * k * math.cos(k * fx + phase)
            norm = math.sqrt(1.0 + slope * slope)
            for y in range(max(0, int(yc - 20)), min(HEIGHT, int(yc + 21))):
                d = abs(y + 0.5 - yc) / norm
                cover = clamp01(width / 2.0 + 0.5 - d)
                blend(img, x, y, (190, 240, 245), cover * opacity * fade)


def draw_keyboard(img):
    """One octave of piano keys, C to B, on the right: it is an instrument's
    updater after all."""
    white_w, gap = 13.0, 1.5
    left = 356.0
    top, bottom = 13.0, 58.0
    black_w, black_h = 8.0, 27.0

    # A soft dark plate behind the keys ties them to the gradient.
    plate = (left - 4.0, top - 4.0, left + 7 * white_w + 6 * gap + 4.0, bottom + 4.0)
    shadow = (plate[0] + 1.5, plate[1] + 2.0, plate[2] + 1.5, plate[3] + 2.0)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            px, py = x + 0.5, y + 0.5
            blend(img, x, y, (0, 10, 20), 0.30 * rounded_rect_cover(px, py, *shadow, 5.0))
            blend(img, x, y, (6, 22, 40), 0.55 * rounded_rect_cover(px, py, *plate, 5.0))

    for i in range(7):
        x0 = left + i * (white_w + gap)
        x1 = x0 + white_w
        for y in range(int(top) - 1, int(bottom) + 2):
            # Keys get a touch greyer towards the player, as if lit from behind.
            v = 1.0 - 0.10 * clamp01((y - top) / (bottom - top))
            colour = (246 * v, 250 * v, 252 * v)
            for x in range(int(x0) - 1, int(x1) + 2):
                c = rounded_rect_cover(x + 0.5, y + 0.5, x0, top, x1, bottom, 2.5)
                blend(img, x, y, colour, 0.95 * c)

    # Black keys sit over the boundaries after C, D, F, G and A.
    for boundary in (1, 2, 4, 5, 6):
        centre = left + boundary * (white_w + gap) - gap / 2.0
        x0, x1 = centre - black_w / 2.0, centre + black_w / 2.0
        y1 = top + black_h
        for y in range(int(top) - 1, int(y1) + 2):
            for x in range(int(x0) - 2, int(x1) + 3):
                px, py = x + 0.5, y + 0.5
                # A thin dark rim keeps the black keys apart from the white ones.
                rim = rounded_rect_cover(px, py, x0 - 1.0, top - 1.0, x1 + 1.0, y1 + 1.0, 2.0)
                blend(img, x, y, (10, 24, 40), 0.6 * rim)
                c = rounded_rect_cover(px, py, x0, top - 1.0, x1, y1, 1.8)
                # A faint sheen near the front edge of each black key.
                sheen = 0.25 * smoothstep((py - (y1 - 7.0)) / 5.0)
                colour = (lerp(18, 90, sheen), lerp(30, 120, sheen), lerp(46, 140, sheen))
                blend(img, x, y, colour, c)


def text_mask(text, font, size, x, baseline, blur=0.0):
    """Coverage of the text, 0..1 per pixel, rendered by ImageMagick into a
    greyscale PGM on its stdout (white on black, same size as the banner)."""
    cmd = [
        "convert", "-size", f"{WIDTH}x{HEIGHT}", "xc:black",
        "-font", font, "-pointsize", str(size), "-fill", "white",
        "-annotate", f"+{x}+{baseline}", text,
    ]
    if blur > 0.0:
        cmd += ["-blur", f"0x{blur}"]
    cmd += ["-colorspace", "Gray", "-depth", "8", "pgm:-"]
    data = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    return parse_pgm(data)


def parse_pgm(data):
    """Reads a binary PGM (P5) of the banner's size into rows of 0..1."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single whitespace byte before the samples
    magic, w, h, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P5" or (w, h) != (WIDTH, HEIGHT) or maxval != 255:
        sys.exit(f"make_cover: unexpected output from convert: {fields}")
    pixels = data[pos:pos + w * h]
    if len(pixels) != w * h:
        sys.exit("make_cover: convert's output is cut short")
    return [[pixels[y * w + x] / 255.0 for x in range(w)] for y in range(h)]


def draw_mask(img, mask, colour, opacity):
    for y in range(HEIGHT):
        row = mask[y]
        for x in range(WIDTH):
            if row[x] > 0.0:
                blend(img, x, y, colour, row[x] * opacity)


def draw_text(img):
    title_font, tag_font = "DejaVu-Sans-Bold", "DejaVu-Sans"
    # Soft shadow first, nudged down-right, so white letters lift off the blue.
    draw_mask(img, text_mask(TITLE, title_font, 31, 21, 39, blur=1.6), (0, 8, 24), 0.75)
    draw_mask(img, text_mask(TITLE, title_font, 31, 20, 38), (255, 255, 255), 1.0)
    draw_mask(img, text_mask(TAGLINE, tag_font, 12.5, 22, 58, blur=1.0), (0, 8, 24), 0.5)
    draw_mask(img, text_mask(TAGLINE, tag_font, 12.5, 22, 57), (165, 222, 232), 1.0)


def round_corners(img):
    """Fades the panel's corners to the window's white, antialiased."""
    for y in range(HEIGHT):
        for x in range(WIDTH):
            c = rounded_rect_cover(x + 0.5, y + 0.5, 0.0, 0.0, WIDTH, HEIGHT, CORNER_RADIUS)
            if c < 1.0:
                p = img[y][x]
                img[y][x] = tuple(lerp(OUTSIDE[i], p[i], c) for i in range(3))


def bmp_bytes(img):
    """A 24-bit BITMAPINFOHEADER BMP: rows bottom-up, each pixel B, G, R."""
    row_size = WIDTH * 3
    assert row_size % 4 == 0  # so no row padding is needed
    image_size = row_size * HEIGHT
    offset = 14 + 40
    file_size = offset + image_size
    header = struct.pack(
        "<2sIHHI", b"BM", file_size, 0, 0, offset
    ) + struct.pack(
        "<IiiHHIIiiII",
        40,            # info header size
        WIDTH,
        HEIGHT,        # positive: bottom-up rows
        1,             # planes
        24,            # bits per pixel
        0,             # no compression
        image_size,
        2835, 2835,    # 72 dpi, in pixels per metre
        0, 0,          # no palette
    )
    out = bytearray(header)
    for y in range(HEIGHT - 1, -1, -1):
        for r, g, b in img[y]:
            out += bytes((b, g, r))
    assert len(out) == file_size
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_cover.py OUTPUT.bmp")

    img = [[(0.0, 0.0, 0.0)] * WIDTH for _ in range(HEIGHT)]
    draw_background(img)
    draw_waves(img)
    draw_keyboard(img)
    draw_text(img)
    round_corners(img)

    pixels = [[tuple(int(round(min(255.0, max(0.0, c)))) for c in p) for p in row] for row in img]
    # Last, so nothing drawn above can disturb the markers the tests rely on.
    for (x, y), colour in CORNER_MARKERS.items():
        pixels[y][x] = colour

    with open(sys.argv[1], "wb") as f:
        f.write(bmp_bytes(pixels))


if __name__ == "__main__":
    main()

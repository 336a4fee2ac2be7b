#!/usr/bin/env python3
"""Draws the installer's pictures from the program's own: the picture of the
finish page (164 x 314) and the header picture of the other pages (150 x 57),
as the 24-bit BMP files NSIS's Modern UI takes.

The finish page's picture is the banner's colours (ui/resources/cover.bmp,
from its left edge at the top to its right edge at the bottom) with the
icon on it; the header's is the icon on white, as the header's background
is. Only Python's own modules are used: the icon PNG is decoded here.

Usage: make_bitmaps.py COVER.bmp ICON-128.png ICON-48.png WIZARD.bmp HEADER.bmp
Fails with a message and status 1 when an input is not what it should be;
each output is written to a temporary file and renamed.
"""

import os
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_RGBA = 6
WIZARD_SIZE = (164, 314)
HEADER_SIZE = (150, 57)
HEADER_MARGIN = 4
WHITE = (255, 255, 255)
# Where on the banner its colours are taken: inside its edges, whose corner
# pixels are test markers, and clear of the lettering.
COVER_SAMPLE_X = (3, 476)
COVER_SAMPLE_Y = 66


def fail(message):
    sys.stderr.write("make_bitmaps.py: %s\n" % message)
    sys.exit(1)


def read_png(path):
    """The PNG at path as (width, height, rows of (r, g, b, a)): 8-bit RGBA,
    not interlaced, only."""
    data = open(path, "rb").read()
    if not data.startswith(PNG_SIGNATURE):
        fail("%s is not a PNG file" % path)
    pos, idat, header = len(PNG_SIGNATURE), b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if not header or header[2:] != (8, PNG_RGBA, 0, 0, 0):
        fail("%s is not an 8-bit RGBA PNG without interlacing" % path)
    width, height = header[0], header[1]
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            corner = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + guess) & 0xFF
            elif kind != 0:
                fail("%s has a row with the unknown filter %d" % (path, kind))
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        previous = line
    return width, height, rows


def cover_colours(path):
    """Two colours of the banner (a 24-bit BMP, rows bottom-up)."""
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        fail("%s is not a BMP file" % path)
    offset = struct.unpack("<I", data[10:14])[0]
    width, height, _, bits = struct.unpack("<iiHH", data[18:30])
    if bits != 24 or height <= COVER_SAMPLE_Y or width <= max(COVER_SAMPLE_X):
        fail("%s is not the 24-bit banner" % path)
    stride = (width * 3 + 3) & ~3
    row = offset + (height - 1 - COVER_SAMPLE_Y) * stride
    colours = []
    for x in COVER_SAMPLE_X:
        b, g, r = data[row + x * 3:row + x * 3 + 3]
        colours.append((r, g, b))
    return colours


def blend(under, over):
    r, g, b, a = over
    return tuple((c * a + u * (255 - a)) // 255 for c, u in zip((r, g, b), under))


def paste(canvas, icon, left, top):
    width, height, rows = icon
    for y in range(height):
        for x in range(width):
            canvas[top + y][left + x] = blend(canvas[top + y][left + x], rows[y][x])


def write_bmp(path, canvas):
    height, width = len(canvas), len(canvas[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(canvas):
        for r, g, b in row:
            pixels += bytes((b, g, r))
        pixels += bytes(stride - width * 3)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(header + info + pixels)
    os.replace(temporary, path)


def main(argv):
    if len(argv) != 6:
        fail("usage: make_bitmaps.py COVER.bmp ICON-128.png ICON-48.png WIZARD.bmp HEADER.bmp")
    cover, big, small, wizard_path, header_path = argv[1:]
    top_colour, bottom_colour = cover_colours(cover)

    width, height = WIZARD_SIZE
    wizard = []
    for y in range(height):
        t = y / (height - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(top_colour, bottom_colour))
        wizard.append([colour] * width)
    icon = read_png(big)
    if icon[0] > width:
        fail("%s is wider than the finish page's picture" % big)
    paste(wizard, icon, (width - icon[0]) // 2, (height - icon[1]) // 3)
    write_bmp(wizard_path, wizard)

    width, height = HEADER_SIZE
    header = [[WHITE] * width for _ in range(height)]
    icon = read_png(small)
    if icon[1] > height:
        fail("%s is taller than the header's picture" % small)
    paste(header, icon, width - icon[0] - HEADER_MARGIN, (height - icon[1]) // 2)
    write_bmp(header_path, header)


if __name__ == "__main__":
    main(sys.argv)

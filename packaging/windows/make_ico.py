#!/usr/bin/env python3
"""Writes a Windows icon (.ico) that holds the given PNG files as they are.

Since Windows Vista an icon image may be a whole PNG file instead of a
bitmap, so the icon is made without decoding or scaling anything: each PNG
is checked (signature, square, at most 256 pixels) and copied in.

Usage: make_ico.py OUTPUT.ico INPUT.png...
Fails with a message and status 1 when an input is not such a PNG; the
output is written to a temporary file and renamed, so it is whole or absent.
"""

import os
import struct
import sys

# ---------------------------------------------------------------------------
# Constants of the two formats

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The IHDR chunk comes first: length, type, then width and height.
IHDR_OFFSET = len(PNG_SIGNATURE)
IHDR_LAYOUT = ">I4sII"
ICO_MAX_SIZE = 256          # the directory stores 256 as 0
ICO_TYPE_ICON = 1
ICONDIR_LAYOUT = "<HHH"     # reserved, type, count
ICONDIRENTRY_LAYOUT = "<BBBBHHII"  # width, height, colours, reserved, planes, bits, size, offset
BITS_PER_PIXEL = 32         # PNG icons are given as 32-bit images


def png_size(path, data):
    """Returns the PNG's side in pixels; exits with a message if it is not a square PNG of an icon's size."""
    if not data.startswith(PNG_SIGNATURE) or len(data) < IHDR_OFFSET + struct.calcsize(IHDR_LAYOUT):
        sys.exit(f"make_ico.py: {path}: not a PNG file")
    _, chunk, width, height = struct.unpack_from(IHDR_LAYOUT, data, IHDR_OFFSET)
    if chunk != b"IHDR":
        sys.exit(f"make_ico.py: {path}: the PNG does not start with its header chunk")
    if width != height or not 1 <= width <= ICO_MAX_SIZE:
        sys.exit(f"make_ico.py: {path}: {width}x{height}; an icon image is square, at most {ICO_MAX_SIZE} pixels")
    return width


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: make_ico.py OUTPUT.ico INPUT.png...")
    output, inputs = argv[1], argv[2:]
    images = []
    for path in inputs:
        with open(path, "rb") as f:
            data = f.read()
        images.append((png_size(path, data), data))
    # Smallest first, the order Windows' own icons use.
    images.sort(key=lambda image: image[0])

    header = struct.pack(ICONDIR_LAYOUT, 0, ICO_TYPE_ICON, len(images))
    offset = len(header) + len(images) * struct.calcsize(ICONDIRENTRY_LAYOUT)
    entries = b""
    for size, data in images:
        side = size % ICO_MAX_SIZE  # 256 is written as 0
        entries += struct.pack(ICONDIRENTRY_LAYOUT, side, side, 0, 0, 1, BITS_PER_PIXEL, len(data), offset)
        offset += len(data)

    temporary = output + ".tmp"
    with open(temporary, "wb") as f:
        f.write(header + entries + b"".join(data for _, data in images))
    os.replace(temporary, output)


if __name__ == "__main__":
    main(sys.argv)

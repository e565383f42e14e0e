#!/usr/bin/env python3
"""Makes the icon set of the bundle settings from one drawing, with nothing but the standard
library (zlib for PNG). The made files are committed; run this again only to change the drawing.

    desktop/icons/make_icons.py [FOLDER]     (default: the folder of this script)

Writes 32x32.png, 128x128.png, 128x128@2x.png (256 x 256), icon.icns (PNG images of 128 and 256
pixels) and icon.ico (32-bit BMP images of 16, 24, 32, 48 and 64 pixels with their AND masks, and
a PNG image of 256 pixels).

The drawing has only opaque and fully transparent pixels, so that a test can compare the pixels
that a window system shows with `pixel` exactly.
"""
import os
import struct
import sys
import zlib

BACKGROUND = (0x0F, 0x14, 0x20)
MARK = (0x6E, 0xA8, 0xFE)
DOT = (0xE6, 0xE9, 0xF2)


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5


def pixel(size, x, y):
    """The (red, green, blue, alpha) of pixel (x, y), top-left origin, of the icon at `size`."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    # a rounded square with a corner radius of a fifth of the side
    r = 0.2
    cu, cv = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    if (u - cu) ** 2 + (v - cv) ** 2 > r * r:
        return (0, 0, 0, 0)
    # a chevron (the vale) and a dot above it
    stroke = 0.065
    if min(_segment_distance(u, v, 0.24, 0.34, 0.5, 0.76), _segment_distance(u, v, 0.76, 0.34, 0.5, 0.76)) <= stroke:
        return MARK + (255,)
    if (u - 0.5) ** 2 + (v - 0.27) ** 2 <= 0.075 ** 2:
        return DOT + (255,)
    return BACKGROUND + (255,)


def rows(size):
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bmp_icon_image(size):
    """A 32-bit icon image: BITMAPINFOHEADER (height doubled), BGRA rows bottom to top, then
    the AND mask (1 bit a pixel, set where transparent, rows padded to 32 bits)."""
    pixels = rows(size)
    mask_stride = ((size + 31) // 32) * 4
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask = bytearray()
    for row in reversed(pixels):
        line = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + bytes(mask)


def ico(images):
    """An icon file from (size, image bytes, bits a pixel) triples."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data, bits in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    files = {
        "32x32.png": png(32),
        "128x128.png": png(128),
        "128x128@2x.png": png(256),
        "icon.icns": icns([(b"ic07", png(128)), (b"ic08", png(256))]),
        "icon.ico": ico([(s, bmp_icon_image(s), 32) for s in (16, 24, 32, 48, 64)] + [(256, png(256), 32)]),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

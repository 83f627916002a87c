#!/usr/bin/env python3
"""Draws the program's icon (vesktech.ico): a rounded teal square with a white V, in the sizes
Windows shows in title bars, the taskbar and Explorer. Standard library only; rerun after a change
of design: python3 vesktech_icon.py vesktech.ico"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
BACKGROUND = (0x0A, 0x6E, 0x8A)
FOREGROUND = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # per axis, for smooth edges


def inside_square(x, y):
    radius = 0.2
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return ((px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2) ** 0.5


def inside_v(x, y):
    width = 0.085
    return (distance_to_segment(x, y, 0.27, 0.25, 0.5, 0.76) <= width or
            distance_to_segment(x, y, 0.73, 0.25, 0.5, 0.76) <= width)


def pixels(size):
    """Rows top to bottom of (r, g, b, a)."""
    rows = []
    for row in range(size):
        line = []
        for column in range(size):
            square = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (column + (sx + 0.5) / SAMPLES) / size
                    y = (row + (sy + 0.5) / SAMPLES) / size
                    if inside_square(x, y):
                        square += 1
                        if inside_v(x, y):
                            mark += 1
            total = SAMPLES * SAMPLES
            if square == 0:
                line.append((0, 0, 0, 0))
                continue
            share = mark / square
            colour = tuple(round(b + (f - b) * share) for b, f in zip(BACKGROUND, FOREGROUND))
            line.append(colour + (round(255 * square / total),))
        rows.append(line)
    return rows


def bmp_image(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for line in reversed(rows) for (r, g, b, a) in line)
    mask_row = ((size + 31) // 32) * 4
    return header + colour + bytes(mask_row * size)


def png_image(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in line) for line in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    images = []
    for size in SIZES:
        rows = pixels(size)
        images.append((size, png_image(size, rows) if size >= 256 else bmp_image(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "vesktech.ico")

#!/usr/bin/env python3
"""Draws merrow-256.png, the program's window icon: a rounded dark tile with three note
blobs and the pitch line gliding through them, and the same picture at the smaller sizes of
the hicolor icon theme (merrow-<size>.png, installed as the desktop entry's icon). Standard
library only; run it again after a change and commit the files."""
import math
import struct
import zlib
from pathlib import Path

SIZE = 256  # the drawing's own units
SS = 4  # samples per pixel side at 256, for smooth edges
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pitch(x):
    # A glide between three held notes, as the canvas draws a sung line.
    return 150 - 38 * math.tanh((x - 92) / 9) * 0.5 - 34 * math.tanh((x - 160) / 9) * 0.5 + 5 * math.sin(x / 7)


NOTES = [(40, 98, 150 + 19), (108, 146, 150 - 19 + 2), (176, 216, 150 - 19 - 17 - 2)]


def sample(x, y):
    """Straight RGBA of one sample point."""
    if not rounded_rect(x, y, 8, 8, 248, 248, 52):
        return (0, 0, 0, 0)
    t = y / SIZE
    base = (int(30 - 10 * t), int(34 - 10 * t), int(44 - 8 * t), 255)
    for x0, x1, cy in NOTES:
        if rounded_rect(x, y, x0, cy - 11, x1, cy + 11, 11):
            return (246, 132, 48, 255)
    if 28 <= x <= 228 and abs(y - pitch(x)) <= 3.2:
        return (255, 236, 214, 255)
    return base


def draw(size):
    # The same number of samples per drawing unit at every size: 256 is drawn as before.
    scale = SIZE / size
    ss = max(SS, round(SS * scale))
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample((px + (sx + 0.5) / ss) * scale, (py + (sy + 0.5) / ss) * scale)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            if alpha == 0:
                row += bytes(4)
            else:
                row += bytes([round(acc[0] / alpha), round(acc[1] / alpha), round(acc[2] / alpha),
                              round(alpha / (ss * ss))])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    Path(__file__).with_name(f"merrow-{size}.png").write_bytes(png)


def main():
    for size in ICON_SIZES:
        draw(size)


if __name__ == "__main__":
    main()

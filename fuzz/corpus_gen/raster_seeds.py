#!/usr/bin/env python3
"""Seeds of raster-kit-mesh-fuzz, in the byte layout its reader takes (see
kits/raster-kit/tests/fuzz/rasterize_mesh.fuzz.cc): a solid quad, a textured quad, a
translucent fan, a triangle with a NaN corner, a coarse-grid triangle with huge coordinates and one
beyond the grid's range.

Usage: raster_seeds.py OUT_DIR   (writes OUT_DIR/raster-kit-mesh-fuzz/*)"""
import struct
import sys
from pathlib import Path


def u8(v):
    return bytes([v & 0xFF])


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def coordinate(v):
    """Half pixels in -64..63.5 as one byte after the pick; anything else as raw bits."""
    if isinstance(v, float) and v == v and v * 2 == int(v * 2) and -128 <= v * 2 < 128:
        return u8(150) + u8(int(v * 2))
    return u8(255) + struct.pack('<f', v)


def unit(v):
    return u8(0) + u8(int(v * 64))  # multiples of 1/64 in -2..2


def scene(w, h, flags, texels, clip, vertices, indices, translation=None, tex=(1, 1),
          filt=0, wrap=0):
    b = u8(w - 1) + u8(h - 1) + u8(flags) + u8(tex[0] - 1) + u8(tex[1] - 1)
    for t in texels:
        b += u8(1) if t is None else u8(0) + u32(t)  # None: the white texel
    b += u8(filt) + u8(wrap)
    for c in clip:
        b += coordinate(c)
    if flags & 16:
        b += coordinate(translation[0]) + coordinate(translation[1])
    b += u8(len(vertices)) + u32(0x80402010) + u32(0xFF2040C0)
    for x, y, uv, colour in vertices:
        b += coordinate(x) + coordinate(y)
        b += u8(1) + unit(uv[0]) + unit(uv[1]) if uv else u8(0)
        b += u8(colour)  # below 200: the palette (0, 1, white, transparent)
    b += u8(len(indices))
    for i in indices:
        b += u8(i)
    return b + u32(0x11223344)


def main(out):
    d = Path(out) / 'raster-kit-mesh-fuzz'
    d.mkdir(parents=True, exist_ok=True)
    quad = [0, 1, 2, 2, 1, 3]
    seeds = {
        'solid-quad': scene(32, 32, 0, [None], [0.0, 0.0, 32.0, 32.0],
                            [(2.0, 2.0, None, 2), (20.0, 2.0, None, 2), (2.0, 20.0, None, 2),
                             (20.0, 20.0, None, 2)], quad),
        'textured-quad': scene(24, 24, 16, [0xFF0000FF, 0x8000FF00, None, 0x40404040],
                               [-2.0, -2.0, 30.0, 30.0],
                               [(1.0, 1.0, (0.0, 0.0), 1), (17.0, 1.0, (1.0, 0.0), 1),
                                (1.0, 17.0, (0.0, 1.0), 1), (17.0, 17.0, (1.0, 1.0), 1)], quad,
                               translation=(0.5, 0.5), tex=(2, 2), filt=1, wrap=1),
        'translucent-fan': scene(40, 30, 0, [None], [0.0, 0.0, 40.0, 30.0],
                                 [(20.0, 15.0, None, 0), (2.0, 1.0, None, 0), (38.0, 3.0, None, 1),
                                  (35.5, 28.0, None, 0), (4.0, 26.5, None, 1)],
                                 [0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1]),
        'nan-corner': scene(16, 16, 0, [None], [0.0, 0.0, 16.0, 16.0],
                            [(0.0, 0.0, None, 2), (float('nan'), 0.0, None, 2), (0.0, 9.0, None, 2),
                             (12.0, 12.0, None, 0)], [0, 1, 2, 0, 3, 2]),
        'huge-coarse': scene(64, 64, 1 | 4, [None], [0.0, 0.0, 64.0, 64.0],
                             [(-3.0e7, -3.0, (0.0, 0.0), 0), (3.0e7, 0.0, (1.0, 0.0), 1),
                              (0.0, 2.0e7, (0.0, 1.0), 2)], [0, 1, 2]),
        'beyond-grid': scene(64, 64, 1, [None], [0.0, 0.0, 64.0, 64.0],
                             [(-1.5e15, -3.0, None, 0), (1.5e15, 0.0, None, 1),
                              (0.0, 2.0e15, None, 2)], [0, 1, 2]),
    }
    for name, data in seeds.items():
        (d / name).write_bytes(data)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])

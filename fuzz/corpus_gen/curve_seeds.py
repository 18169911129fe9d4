#!/usr/bin/env python3
"""Seeds of velt-studio-kit-oled-curve-fuzz, in the byte layout its reader takes (see
kits/velt-studio-kit/tests/fuzz/oled_curve.fuzz.cc): core width, edge width and intensity as
little-endian floats, the start and end colours as four bytes each, then x, y float pairs.
A screen's sine, a two-point line, a single point (not drawn), repeated points, a hairpin,
zero and negative widths, and points with NaN, infinity and huge coordinates.

Usage: curve_seeds.py OUT_DIR   (writes OUT_DIR/velt-studio-kit-oled-curve-fuzz/*)"""
import math
import struct
import sys
from pathlib import Path

GREEN = bytes([80, 255, 160, 255])
AMBER = bytes([255, 180, 60, 200])


def curve(core, edge, intensity, start, end, points):
    b = struct.pack('<fff', core, edge, intensity) + start + end
    for x, y in points:
        b += struct.pack('<ff', x, y)
    return b


def main():
    out = Path(sys.argv[1]) / 'velt-studio-kit-oled-curve-fuzz'
    out.mkdir(parents=True, exist_ok=True)
    sine = [(4.0 * i, 40.0 + 30.0 * math.sin(i / 5.0)) for i in range(48)]
    seeds = {
        'sine.bin': curve(1.5, 6.0, 1.0, GREEN, AMBER, sine),
        'line.bin': curve(2.0, 4.0, 0.5, GREEN, GREEN, [(0.0, 0.0), (120.0, 60.0)]),
        'one-point.bin': curve(2.0, 4.0, 1.0, GREEN, AMBER, [(10.0, 10.0)]),
        'repeated.bin': curve(1.0, 3.0, 1.0, GREEN, AMBER, [(5.0, 5.0)] * 4 + [(9.0, 5.0)]),
        'hairpin.bin': curve(3.0, 8.0, 2.0, AMBER, GREEN, [(0.0, 0.0), (50.0, 0.0), (0.0, 0.5), (50.0, 1.0)]),
        'zero-widths.bin': curve(0.0, 0.0, 0.0, GREEN, AMBER, sine[:8]),
        'negative-widths.bin': curve(-2.0, -5.0, -1.0, GREEN, AMBER, sine[:8]),
        'non-finite.bin': curve(1.5, 6.0, 1.0, GREEN, AMBER,
                                [(0.0, 0.0), (math.nan, 3.0), (4.0, math.inf), (8.0, -math.inf), (12.0, 1.0)]),
        'huge.bin': curve(1e30, 1e38, 1e10, GREEN, AMBER, [(-3e38, 3e38), (3e38, -3e38), (0.0, 1e-38)]),
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == '__main__':
    main()

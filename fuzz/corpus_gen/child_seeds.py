#!/usr/bin/env python3
"""Seeds of the plug-in editor's child frame targets, in each target's byte layout:
X events (two option bytes, then 32-byte server records), frame-surface records (24 bytes
each, a delay first) and strip plans (limit, sizes, rectangle, visual). Usage: child_seeds.py OUT
"""
import os
import struct
import sys

WINDOW, XEMBED = 0x00600001, 0x12C


def x_event(code, detail=0, x=0, y=0, mask=0, window=WINDOW, time=1000):
    ev = bytearray(32)
    ev[0], ev[1] = code, detail
    struct.pack_into("<I", ev, 4, time)
    struct.pack_into("<I", ev, 12, window)
    struct.pack_into("<hhH", ev, 24, x, y, mask)
    return bytes(ev)


def xembed(message, sent=True):
    ev = bytearray(32)
    ev[0] = 33 | (0x80 if sent else 0)
    ev[1] = 32
    struct.pack_into("<III", ev, 4, WINDOW, XEMBED, 0)
    struct.pack_into("<I", ev, 16, message)
    return bytes(ev)


def focus(code, mode):
    ev = bytearray(32)
    ev[0] = code
    struct.pack_into("<I", ev, 4, WINDOW)
    ev[8] = mode
    return bytes(ev)


def record(kind, value=0, mods=0, code=0, x=0.0, y=0.0):
    return struct.pack("<IIIIff", kind, value, mods, code, x, y)


def write(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main(out):
    t = "velt-kit-child-events-fuzz"
    write(out, t, "motion-burst", b"\x01\x00" + b"".join(x_event(6, 1, x=i * 3, y=i) for i in range(10)))
    write(out, t, "buttons-wheel", b"\x00\x00" + x_event(4, 1, 5, 5) + x_event(5, 1, 5, 5) + x_event(4, 4, 1, 1)
          + x_event(5, 4, 1, 1) + x_event(4, 9, 2, 2) + x_event(5, 9, 2, 2))
    write(out, t, "modality", b"\x00\x00" + xembed(4) + x_event(4, 1, 30, 40) + xembed(10) + x_event(6, 1, 3, 3)
          + xembed(11) + xembed(5))
    write(out, t, "focus-grab", b"\x02\x00" + focus(9, 0) + focus(10, 1) + focus(10, 2) + focus(10, 0))
    write(out, t, "keys", b"\x00\x00" + x_event(2, ord("c"), mask=4) + x_event(3, ord("c")) + x_event(2, ord("a"), mask=1)
          + x_event(2, ord("x"), mask=8) + x_event(3, ord("z")) + x_event(2, 0xF3) + x_event(3, 0xF3))
    write(out, t, "compose", b"\x00\x01" + x_event(2, 0xE1) + x_event(3, 0xE1) + x_event(2, ord("e")) + x_event(3, ord("e"))
          + x_event(2, 0xE1) + x_event(2, ord("q")))
    write(out, t, "sent-pointer", b"\x00\x00" + bytes([0x84]) + x_event(4, 1)[1:] + bytes([0x86]) + x_event(6, 1)[1:])

    t = "velt-kit-surface-records-fuzz"
    write(out, t, "pointer", record(1, x=10, y=20) + record(2, 0, 1, 0, 10, 20) + record(3, 0, 0, 0, 10, 20)
          + record(4) + record(5, 0, 4, 0, 0, -1))
    write(out, t, "keys-text", record(6, 0, 10, 31) + record(7, 0, 10, 31) + record(8, code=0xE9) + record(8, code=0x85)
          + record(8, code=0x1B) + record(8, code=0xD800))
    write(out, t, "wild-positions", record(1, x=float("nan"), y=1) + record(1, x=1e30, y=-1e30)
          + record(5, x=float("inf")) + record(2, 7, 0, 0, 1, 1))
    write(out, t, "notices", record(9) + record(10, 1, 0, 0, 1.0) + record(11) + record(12, 3, 0, 3) + record(13) + record(99))

    t = "velt-kit-strip-planner-fuzz"
    def plan(limit, w, h, x, y, rw, rh, depth32, masks, msb):
        return struct.pack("<Q", limit) + bytes([w, h, x, y, rw, rh, depth32, masks, msb]) + bytes(range(7))
    write(out, t, "native-4mib", plan(4 << 20, 199, 119, 0, 0, 255, 255, 0, 0, 0))
    write(out, t, "one-pixel", plan(32, 10, 5, 0, 0, 255, 255, 0, 0, 0))
    write(out, t, "msb-first", plan(1 << 20, 50, 30, 3, 4, 20, 9, 0, 0, 1))
    write(out, t, "argb-rect", plan(4096, 120, 80, 7, 9, 40, 30, 1, 0, 0))
    write(out, t, "swapped-narrow", plan(100, 60, 20, 0, 0, 255, 255, 1, 1, 0))


if __name__ == "__main__":
    main(sys.argv[1])

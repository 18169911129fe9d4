#!/usr/bin/env python3
# Ardour compensated the plug-in's latency: the first impulses of each export start on the
# frames where the reference has them (within 2), so an export early or late by any amount
# fails, whichever snapshot it came from. The reference is the take as the session plays it
# without the plug-in (an export of it), or the recorded file itself.
# Arguments: [--latencies A,B,...] the reference WAV (32-bit float or integer), then the
# exports' WAVs. Exits 3 when an export is off by one of the given latencies (within 2) at
# every impulse: a plug-in whose delay the host did not compensate, never a machine's glitch;
# 4 when the reference holds no impulses or they come too close together to measure by.
import struct
import sys

latencies = []
if len(sys.argv) > 1 and sys.argv[1] == "--latencies":
    latencies = [int(x) for x in sys.argv[2].split(",")]
    del sys.argv[1:3]


def first_channel(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"FAIL: {path} is not a WAV file")
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:  # extensible: the sub-format's code
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"FAIL: {path} has no audio")
    code, channels, _, _, _, bits = fmt
    width = bits // 8
    step = width * channels
    if code == 3:
        return [struct.unpack_from("<f", samples, i)[0] for i in range(0, len(samples) - step + 1, step)]
    full = float(1 << (bits - 1))
    return [int.from_bytes(samples[i:i + width], "little", signed=True) / full
            for i in range(0, len(samples) - step + 1, step)]


def describe(path, left):
    # What an export held where its impulses were not found in place, for the log of a run
    # whose files are gone (a CI machine): a plug-in's noise, DC or silence shows here.
    import math
    head = left[:4096]
    peak = max((abs(v) for v in left), default=0.0)
    def db(v):
        return f"{20 * math.log10(v):.1f}" if v > 0 else "-inf"
    above = sum(1 for v in head if peak > 0 and abs(v) > 0.25 * peak)
    blocks = [db(math.sqrt(sum(v * v for v in left[i:i + 1024]) / 1024)) for i in range(0, min(len(left), 4096), 1024)]
    mean = sum(head) / len(head) if head else 0.0
    print(f"  {path.rsplit('/', 1)[-1]}: {len(left)} frames, peak {db(peak)} dBFS, {above} of its first "
          f"{len(head)} frames above a quarter of it, mean {mean:.4f}, level per 1024 frames (dB): {blocks}")


# An impulse starts where the signal rises above a quarter of its peak after QUIET frames
# below it, so a voice's ring after each impulse (a few frames) counts once, however close
# the next impulse comes: the dummy back end draws its impulses' period anew in each session,
# from a few frames to 50 ms, and a fixed skip past the ring missed or split impulses closer
# than itself. Region fades (Ardour's 64 frames) scale what lies under them: the first
# 64 frames are left out of every file.
QUIET = 16
FADE = 64


def onsets(path):
    left = first_channel(path)
    peak = max((abs(v) for v in left), default=0.0)
    found, last_above = [], -QUIET - 1
    for i, v in enumerate(left):
        if peak > 0 and abs(v) > 0.25 * peak:
            if i - last_above > QUIET and i >= FADE:
                found.append(i)
                if len(found) == 12:
                    break
            last_above = i
    return found


dry = onsets(sys.argv[1])
print(f"impulses, {sys.argv[1].rsplit('/', 1)[-1]} (the reference):", dry)
# A take with no impulses (Ardour recorded silence once on a loaded machine) or with impulses
# too close for a ring to end between them says nothing of an offset.
if len(dry) < 4:
    print("the reference holds no impulses")
    sys.exit(4)
if min(b - a for a, b in zip(dry, dry[1:])) < 2 * QUIET:
    print(f"the reference's impulses are too close to tell apart (under {2 * QUIET} frames)")
    sys.exit(4)
failed = False
latency_off = False
for path in sys.argv[2:]:
    got = onsets(path)
    name = path.rsplit("/", 1)[-1]
    shift = [b - a for a, b in zip(dry, got)]
    print(f"impulses, {name}: {got}; against the reference, frames: {shift}")
    if len(got) != len(dry):
        print(f"FAIL: {name} does not hold the recorded impulses")
        failed = True
    elif max(abs(d) for d in shift) > 2:
        worst = max(shift, key=abs)
        print(f"FAIL: {name} comes out {abs(worst)} frames {'late' if worst > 0 else 'early'} after Ardour's compensation")
        describe(sys.argv[1], first_channel(sys.argv[1]))
        describe(path, first_channel(path))
        failed = True
        if any(all(abs(abs(d) - n) <= 2 for d in shift) for n in latencies):
            latency_off = True
sys.exit(3 if latency_off else 1 if failed else 0)

#!/usr/bin/env python3
# impulse_onsets.py on small pulse trains written here: what it says of an export must
# follow the export's offset, whatever period the dummy back end drew for the take (it draws
# one anew in each session) and however the voice rings after each impulse.
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FRAMES = 24000


def write_wav(path, samples):
    data = struct.pack(f"<{len(samples)}f", *samples)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3, 1, 48000,
                         48000 * 4, 4, 32, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def train(first, period, offset=0, ring=(1.0,), fade=0):
    # Impulses from `first` every `period` frames, moved by `offset`, each followed by `ring`
    # (a voice's reshaping), the first `fade` frames faded in as a region's fade does.
    out = [0.0] * FRAMES
    at = first
    while at < FRAMES:
        for k, v in enumerate(ring):
            if 0 <= at + offset + k < FRAMES:
                out[at + offset + k] += v
        at += period
    for i in range(min(fade, FRAMES)):
        out[i] *= i / fade
    return out


# A voice's ring as an export holds it: a smeared impulse, its peak a frame late.
RING = (0.69, 1.0, 0.0, -0.34, 0.37, 0.0, -0.25)

# (case, reference, export, expected exit: 0 in place, 1 off, 3 off by a latency, 4 a
# reference that cannot tell: no impulses, or too close to tell apart)
CASES = [
    ("in place, long period", train(623, 1230), train(623, 1230, ring=RING), 0),
    # The period that failed: a 200-frame skip past each ring missed every other impulse of
    # the take and split the export's differently.
    ("in place, period under the old skip", train(103, 199), train(103, 199, ring=RING), 0),
    ("in place, period just over it", train(9, 209), train(9, 209, ring=RING), 0),
    ("in place, short period", train(40, 60), train(40, 60, ring=RING), 0),
    ("first impulse under the region's fade", train(9, 209), train(9, 209, ring=RING, fade=64), 0),
    ("late by the corrector", train(623, 1230), train(623, 1230, offset=626, ring=RING), 3),
    ("late by the corrector, short period", train(103, 199), train(103, 199, offset=626, ring=RING), 3),
    ("late by the guard", train(623, 1230), train(623, 1230, offset=384), 3),
    ("late by both", train(623, 1230), train(623, 1230, offset=1010, ring=RING), 3),
    ("a few frames early", train(623, 1230), train(623, 1230, offset=-16, ring=RING), 1),
    ("late by no latency", train(623, 1230), train(623, 1230, offset=100), 1),
    ("reference too dense", train(10, 20), train(10, 20), 4),
    ("reference silent", [0.0] * FRAMES, train(623, 1230), 4),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, reference, export, expected in CASES:
            ref_path, out_path = os.path.join(folder, "take.wav"), os.path.join(folder, "export.wav")
            write_wav(ref_path, reference)
            write_wav(out_path, export)
            run = subprocess.run([sys.executable, os.path.join(HERE, "impulse_onsets.py"), "--latencies",
                                  "384,626,1010", ref_path, out_path], capture_output=True, text=True)
            if run.returncode != expected:
                failed += 1
                print(f"FAIL: {name}: exit {run.returncode}, expected {expected}\n{run.stdout}{run.stderr}")
            else:
                print(f"ok: {name} (exit {expected})")
    if failed:
        sys.exit(1)


main()

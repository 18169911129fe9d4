#!/usr/bin/env python3
# The first impulses of two exports of one take, Pitch off and Pitch on, must start on the
# same frames (within 2): the host compensated the Pitch module's latency.
# Arguments: the Pitch-off WAV, the Pitch-on WAV.
import sys, wave

def onsets(path):
    with wave.open(path) as w:
        ch, width = w.getnchannels(), w.getsampwidth()
        data = w.readframes(w.getnframes())
    left = [int.from_bytes(data[i:i + width], "little", signed=True) for i in range(0, len(data), width * ch)]
    peak = max(abs(v) for v in left)
    found, i = [], 0
    while i < len(left) and len(found) < 12:
        if peak > 0 and abs(left[i]) > 0.25 * peak:
            found.append(i)
            i += 200  # past this impulse's ring
        else:
            i += 1
    return found

off, on = onsets(sys.argv[1]), onsets(sys.argv[2])
print("impulses, Pitch off:", off)
print("impulses, Pitch on: ", on)
if len(off) < 4 or len(on) != len(off):
    sys.exit("FAIL: the exports do not hold the recorded impulses")
late = [b - a for a, b in zip(off, on)]
print("Pitch on against off, frames:", late)
if max(abs(d) for d in late) > 2:
    sys.exit("FAIL: with the Pitch module on the take comes out %d frames late after Ardour's compensation" % max(late))

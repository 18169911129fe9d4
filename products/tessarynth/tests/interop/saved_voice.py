#!/usr/bin/env python3
# What a session Ardour saved holds for Tessarynth: the preset Ardour last loaded and every
# parameter's value (Ardour's <Port> entries) against a voice's values as
# tessarynth-voice-values prints them (relative tolerance 1e-4).
# Prints "match" or the first difference; exits 0 only on a match.
# Arguments: the .ardour file, the voice's name, its values file.
import sys
import xml.etree.ElementTree as ET

session, name, values = sys.argv[1], sys.argv[2], sys.argv[3]
want = {}
with open(values) as f:
    for line in f:
        key, value = line.split()
        want[int(key)] = float(value)
try:
    root = ET.parse(session).getroot()
except ET.ParseError as e:
    sys.exit(f"unreadable: {e}")
node = None
for processor in root.iter("Processor"):
    if processor.get("type") == "vst3" and processor.get("name") == "Tessarynth":
        node = processor.find("vst3")
if node is None:
    sys.exit("no Tessarynth in the session")
label = node.get("last-preset-label")
if label != name:
    sys.exit(f"Ardour's last preset is {label!r}")
got = {int(p.get("id")): float(p.get("value")) for p in node.iter("Port")}
for key in sorted(want):
    if key not in got:
        sys.exit(f"parameter {key} is not saved")
    if abs(got[key] - want[key]) > 1e-4 * max(1.0, abs(want[key])):
        sys.exit(f"parameter {key} saved as {got[key]:.9g}, the voice has {want[key]:.9g}")
print("match")

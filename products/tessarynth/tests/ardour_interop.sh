#!/bin/sh
# Interop with a real third-party host. `make install-plugin` puts the built bundle into a
# temporary HOME, Ardour's VST3 scanner indexes it there, then a headless Ardour session on
# the dummy back end inserts Tessarynth on a track, processes audio, reads a parameter, lists
# the factory voices as programs and selects one by program change, then switches one of its
# modules off and saves (ardour_session.lua). A second Ardour process opens the session again
# and reads every parameter back through the host, before and after audio (ardour_reopen.lua).
# Last, Ardour's command-line export renders the saved session at least twice, with "Vocal
# Space" on: two files must be the same bytes. Skips (77) only when Ardour's tools are absent.
# Arguments: the built bundle, the Lua script, the tessarynth-voice-values tool.
set -eu
bundle=$(readlink -f "$1")
script=$(readlink -f "$2")
values=$(readlink -f "$3")
source_root=$(readlink -f "$(dirname "$0")/../../..")
. "$(dirname "$0")/ardour_common.sh"
ardour_tools lua export
ardour_work interop "$bundle"

echo "== make install-plugin"
# The preset is the build folder the bundle came from; the module is already built, so the
# target only installs.
preset=$(basename "$(readlink -f "$bundle/../../../..")")
make --no-print-directory -C "$source_root" install-plugin PLUGIN_PRESET="$preset" JOBS=2
installed="$HOME/.vst3/Tessarynth.vst3"
cmp "$bundle/Contents/x86_64-linux/Tessarynth.so" "$installed/Contents/x86_64-linux/Tessarynth.so"

echo "== scanning"
ardour_scan -v
grep -q "bundle=\"$installed\"" "$XDG_CACHE_HOME"/ardour7/vst/*.v3i

echo "== session"
"$values" --names > "$work/names.txt"
"$values" "Vintage Telephone" > "$work/expected.txt"
cd "$work"
TESSARYNTH_SESSION_DIR="$work/session" TESSARYNTH_FACTORY_NAMES="$work/names.txt" \
  TESSARYNTH_EXPECTED_VALUES="$work/expected.txt" TESSARYNTH_SAVED_VALUES="$work/saved.txt" \
  "$ardour_lua" "$script" > "$work/lua.log" 2>&1 || true
cat "$work/lua.log"
grep -q "^TESSARYNTH-INTEROP OK" "$work/lua.log"

echo "== reopen"
# A second process: ardour7-lua 7.3 crashes loading a second session in one process.
TESSARYNTH_SESSION_DIR="$work/session" TESSARYNTH_SAVED_VALUES="$work/saved.txt" \
  timeout 120 "$ardour_lua" "$ardour_helpers/ardour_reopen.lua" > "$work/reopen.log" 2>&1 || true
cat "$work/reopen.log"
grep -q "^TESSARYNTH-REOPEN OK" "$work/reopen.log"

echo "== export twice"
# Runs of the host's offline export of one unchanged session: the plug-in starts each export
# from the same state, so the files are identical. Activation resets the rack's time-varying
# state (modulation phases, delay lines, reverb tanks), and so does the start of play after
# silent idling: the host runs the plug-in for a varying number of idle blocks first.
# Under load Ardour also varies its own lead-in before the take now and then (768 frames one
# run, 752 or 1776 another), which moves a free-running modulation against the take: a pair
# that differs gets up to two more runs, and two identical files among them pass.
# Ardour's export now and then stalls or crashes: ardour_export tries again.
identical=""
for run in 1 2 3 4; do
  ardour_export interop "$work/export-$run.wav"
  earlier=1
  while [ "$earlier" -lt "$run" ]; do
    if cmp -s "$work/export-$earlier.wav" "$work/export-$run.wav"; then identical="$earlier $run"; fi
    earlier=$((earlier + 1))
  done
  [ -z "$identical" ] || break
  [ "$run" -eq 1 ] || echo "export $run differs from the earlier ones"
done
ls -l "$work/export-1.wav" "$work/export-2.wav"
# Not silence: the recorded take went through the plug-in.
python3 - "$work/export-1.wav" <<'EOF'
import sys, wave
with wave.open(sys.argv[1]) as w:
    data = w.readframes(w.getnframes())
    width = w.getsampwidth()
peak = max(abs(int.from_bytes(data[i:i + width], "little", signed=True)) for i in range(0, len(data), width))
print(f"export peak: {peak / float(1 << (8 * width - 1)):.4f} of full scale")
sys.exit(0 if peak > 0 else 1)
EOF
if [ -z "$identical" ]; then
  # Where the two takes part: the first differing frame, its time, both values, and whether
  # one take is the other shifted by a few frames (a host that started at another point).
  python3 - "$work/export-1.wav" "$work/export-2.wav" <<'EOF' || true
import sys, wave
def frames(path):
    with wave.open(path) as w:
        ch, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        data = w.readframes(w.getnframes())
    values = [int.from_bytes(data[i:i + width], "little", signed=True) for i in range(0, len(data), width)]
    return [tuple(values[i:i + ch]) for i in range(0, len(values), ch)], rate, width
a, rate, width = frames(sys.argv[1])
b, _, _ = frames(sys.argv[2])
full = float(1 << (8 * width - 1))
diff = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
print(f"frames: {len(a)} and {len(b)} at {rate} Hz, {len(diff)} differ")
if diff:
    i = diff[0]
    print(f"first differing frame {i} ({i / rate * 1000:.3f} ms): {a[i]} vs {b[i]}")
    print(f"last differing frame {diff[-1]} ({diff[-1] / rate * 1000:.3f} ms)")
    worst = max(abs(x - y) for k in diff for x, y in zip(a[k], b[k]))
    print(f"largest difference {worst / full:.3e} of full scale")
    for shift in range(-2048, 2049):
        lo, hi = max(0, -shift), min(len(a), len(b) - shift)
        if shift != 0 and hi - lo > len(a) // 2 and all(a[k] == b[k + shift] for k in range(lo, hi)):
            print(f"take 2 is take 1 shifted by {shift} frames")
            break
EOF
  echo "FAIL: no two of four exports of the same session are identical"
  exit 1
fi
echo "exports identical: runs $identical"

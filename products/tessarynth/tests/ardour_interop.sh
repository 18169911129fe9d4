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
scanner=/usr/lib/ardour7/ardour-vst3-scanner
lua=/usr/bin/ardour7-lua
export_tool=/usr/bin/ardour7-export
if [ ! -x "$scanner" ] || [ ! -x "$lua" ] || [ ! -x "$export_tool" ]; then
  echo "SKIP: Ardour's ardour-vst3-scanner, ardour7-lua or ardour7-export is not installed"
  exit 77
fi
cache_root="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}"
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/tessarynth-interop-XXXXXX")
# The bundle sits at <build folder>/lib/tessarynth/plugins/Tessarynth.vst3. A failed run
# leaves its exports, logs and saved session in the build folder, for the next person to
# compare.
build_dir=$(readlink -f "$bundle/../../../..")
kept="$build_dir/tessarynth-interop-failed"
keep_on_failure() {
  rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
    rm -rf "$kept"
    mkdir -p "$kept"
    cp "$work"/*.wav "$work"/*.log "$kept"/ 2>/dev/null || true
    cp "$work"/session/*.ardour "$kept"/ 2>/dev/null || true
    echo "kept the failed run's files in $kept"
  fi
  rm -rf "$work"
  exit "$rc"
}
trap keep_on_failure EXIT
mkdir -p "$work/home" "$work/data"

echo "== make install-plugin"
# The preset is the build folder the bundle came from; the module is already built, so the
# target only installs.
preset=$(basename "$build_dir")
HOME="$work/home" make --no-print-directory -C "$source_root" install-plugin PLUGIN_PRESET="$preset" JOBS=2
installed="$work/home/.vst3/Tessarynth.vst3"
cmp "$bundle/Contents/x86_64-linux/Tessarynth.so" "$installed/Contents/x86_64-linux/Tessarynth.so"

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export TESSARYNTH_DATA_HOME="$work/data"
# Ardour trusts a cache entry only when it is newer than the module; the scanner stamps
# the entry with the module's own time, so the module is made older first and the entry
# newer after.
touch -d "2 minutes ago" "$installed/Contents/x86_64-linux/Tessarynth.so"

echo "== scanning"
LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$scanner" -f -v "$installed"
ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i >/dev/null
grep -q 'name="Tessarynth"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i
grep -q "bundle=\"$installed\"" "$XDG_CACHE_HOME"/ardour7/vst/*.v3i
touch "$XDG_CACHE_HOME"/ardour7/vst/*.v3i

echo "== session"
"$values" --names > "$work/names.txt"
"$values" "Vintage Telephone" > "$work/expected.txt"
cd "$work"
TESSARYNTH_SESSION_DIR="$work/session" TESSARYNTH_FACTORY_NAMES="$work/names.txt" \
  TESSARYNTH_EXPECTED_VALUES="$work/expected.txt" TESSARYNTH_SAVED_VALUES="$work/saved.txt" \
  "$lua" "$script" > "$work/lua.log" 2>&1 || true
cat "$work/lua.log"
grep -q "^TESSARYNTH-INTEROP OK" "$work/lua.log"

echo "== reopen"
# A second process: ardour7-lua 7.3 crashes loading a second session in one process.
TESSARYNTH_SESSION_DIR="$work/session" TESSARYNTH_SAVED_VALUES="$work/saved.txt" \
  timeout 120 "$lua" "$(dirname "$script")/ardour_reopen.lua" > "$work/reopen.log" 2>&1 || true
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
# Ardour's export also now and then never starts (its main thread waits for the butler,
# which waits too; no plug-in code on any stack). A finished export of this short session
# takes a few seconds even on a loaded machine, so a run that has not finished in 45 s is
# stopped and tried again, up to three times. Ardour 7.3's export tool also aborts now and
# then after the file is written, freeing its port channels from main()
# (munmap_chunk() in PortExportChannel's destructor; no plug-in code on any thread's stack):
# about one export in sixty here, with or without load. Such a run is tried again too; a
# plug-in that broke the host every time would still fail all three.
export_session() {
  timeout 45 "$export_tool" -b 24 -o "$work/export-$1.wav" "$work/session" interop > "$work/export-$1.log" 2>&1
}
identical=""
for run in 1 2 3 4; do
  for attempt in 1 2 3; do
    rc=0
    export_session $run || rc=$?
    if [ "$rc" -eq 124 ]; then
      echo "export $run did not finish in 45 s (attempt $attempt)"
    elif [ "$rc" -eq 134 ]; then
      echo "export $run: the host aborted (attempt $attempt): $(tail -c 200 "$work/export-$run.log" | tr '\n' ' ')"
    else
      break
    fi
  done
  if [ "$rc" -ne 0 ]; then
    cat "$work/export-$run.log"
    echo "FAIL: export $run failed (exit $rc)"
    exit 1
  fi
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

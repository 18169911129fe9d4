#!/bin/sh
# Ardour compensates Tessarynth's latency: the Pitch module's delay reaches the host, so a
# take comes out of the export where it went in. ardour_latency.lua records the dummy back
# end's impulses on a track, saves it without the plug-in ("dry"), then with Tessarynth,
# Pitch off and Pitch on (at mix 0, where the module is its plain delay and does not retune
# the impulses); ardour7-export renders each in a process of its own. Pitch switched off
# again must give the delay back to Ardour once the plug-in holds only silence. Ardour 7.3
# restores a session's plug-in state after it activated the plug-in, and then only asks for
# the latency again, so the Pitch module switched on by the saved state must be counted at
# once. The impulses of both exports must start on the take's frames (within 2), as its file
# has them or as the dry export does; an export off both is made again (up to three times):
# on a loaded machine Ardour's own export or recording may be off by a few frames once
# (measured: a dry export 16 frames early against its take), a plug-in fault every time.
# Skips (77) only when Ardour's tools are absent.
# Argument: the built bundle.
set -eu
bundle=$(readlink -f "$1")
. "$(dirname "$0")/ardour_common.sh"
ardour_tools lua export
ardour_work latency "$bundle"
ardour_install "$bundle"

echo "== scanning"
ardour_scan

echo "== session"
(cd "$work" && TESSARYNTH_SESSION_DIR="$work/session" timeout 180 "$ardour_lua" "$ardour_helpers/ardour_latency.lua" \
  >"$work/lua.log" 2>&1) || true
grep "^Pitch \|^saved\|^TESSARYNTH" "$work/lua.log" || true
grep -q "^TESSARYNTH-LATENCY SESSION OK" "$work/lua.log" || { cat "$work/lua.log"; echo "FAIL: no session"; exit 1; }

echo "== exports"
take=$(ls "$work"/session/interchange/*/audiofiles/*.wav | head -n 1)
ardour_export dry "$work/dry.wav"
python3 "$ardour_helpers/interop/impulse_onsets.py" "$take" "$work/dry.wav" || true
for snapshot in pitch-off pitch-on; do ardour_export_checked "$snapshot" "$take" "$work/dry.wav"; done
echo "TESSARYNTH-LATENCY OK"

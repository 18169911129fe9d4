#!/bin/sh
# Ardour compensates Tessarynth's latency: the Pitch module's delay reaches the host, so a
# take comes out of the export where it went in. ardour_latency.lua records the dummy back
# end's impulses on a track, saves it without the plug-in ("dry"), then with Tessarynth,
# Pitch off and Pitch on (at mix 0, where the module is its plain delay and does not retune
# the impulses); ardour7-export renders each in a process of its own. Pitch switched off
# again must give the delay back to Ardour once the plug-in holds only silence. Ardour 7.3
# restores a session's plug-in state after it activated the plug-in and activates it again
# before it reads the latency. The impulses of both exports must start on the take's frames
# (within 2), as its file has them or as the dry export does (ardour_export_checked).
# Then ardour_unread.lua exports a session in Ardour's own process right after a preset pick
# and a value set, with nothing read back (Ardour then hears nothing of the plug-in): each
# export's impulses must sit on its take's frames, and after one value read back too (a
# session whose exports are off by no latency of the plug-in's is made again, up to three
# times, as an export is).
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

latency_session() {
  ardour_lua_session TESSARYNTH-LATENCY "$ardour_helpers/ardour_latency.lua" "$work/session" "$work/lua.log" 180 "124 134 139"
  grep "^Pitch \|^saved\|^TESSARYNTH" "$work/lua.log" || true
  grep -q "^TESSARYNTH-LATENCY SESSION OK" "$work/lua.log" || { cat "$work/lua.log"; echo "FAIL: no session"; exit 1; }
}
ardour_sessions_checked latency_session pitch-off pitch-on

echo "== exports with nothing read back"
# Made again when Ardour crashed or stalled before the script's end (ardour_lua_session;
# measured on this session).
unread_session() {
  rm -rf "$work/unread"
  mkdir -p "$work/unread"
  export TESSARYNTH_EXPORT_DIR="$work/unread"
  ardour_lua_session TESSARYNTH-UNREAD "$ardour_helpers/ardour_unread.lua" "$work/unread-session" "$work/unread.log" 240 \
    "124 134 139"
  grep "^exported\|^TESSARYNTH" "$work/unread.log" || true
  grep -q "^TESSARYNTH-UNREAD SESSION OK" "$work/unread.log" || { cat "$work/unread.log"; echo "FAIL: no unread session"; exit 1; }
}

# Each export's impulses on its take's frames, or on the dry export's (0: all are). An offset
# by one of the plug-in's latencies fails at once; any other (on a loaded machine Ardour's
# own take or export may be off, as ardour_export_checked finds) returns 1.
unread_exports_in_place() {
  unread_take=$(ls "$work"/unread-session/interchange/*/audiofiles/*.wav | head -n 1)
  cp "$work/unread/dry.wav" "$work/unread-dry.wav"
  for name in unread-set read unread-preset; do
    cp "$work/unread/$name.wav" "$work/$name.wav"
    rc=0
    python3 "$ardour_helpers/interop/impulse_onsets.py" --latencies 384,626,1010 "$unread_take" "$work/$name.wav" || rc=$?
    [ "$rc" -eq 0 ] && continue
    [ "$rc" -ne 3 ] || { echo "FAIL: the $name export is off the take by the plug-in's latency"; exit 1; }
    rc=0
    python3 "$ardour_helpers/interop/impulse_onsets.py" --latencies 384,626,1010 "$work/unread-dry.wav" "$work/$name.wav" || rc=$?
    [ "$rc" -eq 0 ] && continue
    [ "$rc" -ne 3 ] || { echo "FAIL: the $name export is off the dry export by the plug-in's latency"; exit 1; }
    # The voice reshapes the impulses; only its latency is measured there.
    [ "$name" = unread-preset ] && { echo "$name: impulses reshaped by the voice, none off by a latency"; continue; }
    echo "the $name export is off the take, by no latency of the plug-in's"
    return 1
  done
  return 0
}

for check in 1 2 3; do
  unread_session
  unread_exports_in_place && break
  [ "$check" -lt 3 ] || { echo "FAIL: every unread session's exports are off the take"; exit 1; }
  echo "the unread session is made again (check $check)"
done
echo "TESSARYNTH-LATENCY OK"

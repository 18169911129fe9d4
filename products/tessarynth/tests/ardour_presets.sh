#!/bin/sh
# The plug-in's voices picked from Ardour's own preset list, headless (ardour_presets.lua):
# every pick must return, within a deadline (a hang fails here, it does not wait for
# CTest's timeout), and leave the voice's values; a Pitch voice must reach Ardour's latency
# compensation while the session runs; the voice the instance holds, picked again after
# edits while the transport rolls with lanes in Write, must load without harm to Ardour; a
# fresh, edited instance must take the first voice when it is picked. The session keeps two
# snapshots, the Pitch voice (its Pitch mix at 0) and the same with Pitch off; Ardour's
# export of each must hold the take's impulses on their own frames (within 2), as its file
# or the export without the plug-in has them.
# Skips (77) only when Ardour's tools are absent.
# Arguments: the built bundle, the tessarynth-voice-values tool.
set -eu
bundle=$(readlink -f "$1")
values_tool=$(readlink -f "$2")
. "$(dirname "$0")/ardour_common.sh"
ardour_tools lua export
ardour_work presets "$bundle"
ardour_install "$bundle"

mkdir -p "$work/values"
"$values_tool" --names >"$work/values/names.txt"
index=0
while IFS= read -r name; do
  "$values_tool" "$name" >"$work/values/$index.txt"
  index=$((index + 1))
done <"$work/values/names.txt"

echo "== scanning"
ardour_scan

# Ardour 7.3's Lua session corrupts its own heap now and then, with or without the plug-in
# (see ardour_latency.sh; seen here once in some 70 runs, a segmentation fault between two
# picks): a session that ended on a crash before it finished is made again in a fresh
# process, up to six times. A pick that hangs (the deadline) or a failure the script reports
# fails at once.
presets_session() {
  for attempt in 1 2 3 4 5 6; do
    rm -rf "$work/session"
    rc=0
    (cd "$work" && TESSARYNTH_SESSION_DIR="$work/session" TESSARYNTH_VOICE_VALUES="$work/values" \
      timeout -k 5 150 "$ardour_lua" "$ardour_helpers/ardour_presets.lua" >"$work/lua.log" 2>&1) || rc=$?
    grep -q "^TESSARYNTH-PRESETS SESSION OK" "$work/lua.log" && break
    grep -q "^TESSARYNTH-PRESETS FAIL" "$work/lua.log" && break
    case "$rc" in
      134 | 139) echo "the session: the host crashed (exit $rc, attempt $attempt): $(tail -n 2 "$work/lua.log" | tr '\r\n' '  ')" ;;
      *) break ;;
    esac
  done
  grep "^TESSARYNTH-PRESETS" "$work/lua.log" || true
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "FAIL: Ardour hung: $(grep '^TESSARYNTH-PRESETS picking' "$work/lua.log" | tail -n 1 | cut -d' ' -f2-) did not return within the deadline"
    exit 1
  fi
  grep -q "^TESSARYNTH-PRESETS SESSION OK" "$work/lua.log" || { tail -n 40 "$work/lua.log"; echo "FAIL: the session did not complete (exit $rc)"; exit 1; }
}

# Every export of a snapshot off the take by no latency of the plug-in's is Ardour's (its
# take or export a few frames off on a loaded machine), as is a take whose impulses come too
# close to measure (the dummy back end draws their period anew in each session, from a few
# frames to 50 ms): the session is made again, up to three times. An export off by one of the
# plug-in's latencies fails at once.
for session_check in 1 2 3; do
  echo "== session"
  presets_session
  echo "== exports"
  take=$(ls "$work"/session/interchange/*/audiofiles/*.wav | head -n 1)
  ardour_export dry "$work/dry.wav"
  off=""
  for snapshot in pitch-on pitch-off; do
    ardour_export_checked "$snapshot" "$take" "$work/dry.wav" || { off=$snapshot; break; }
  done
  [ -n "$off" ] || break
  [ "$session_check" -lt 3 ] || { echo "FAIL: $off is off the take in every session"; exit 1; }
  echo "the session is made again (check $session_check)"
done
echo "TESSARYNTH-PRESETS OK"

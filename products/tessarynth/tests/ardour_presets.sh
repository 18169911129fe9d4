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

# The session, made again when Ardour crashed before the script's end (seen here once in some
# 70 runs, a segmentation fault between two picks; see ardour_lua_session). A pick that hangs
# (the deadline) fails at once, as does a failure the script reports.
presets_session() {
  ardour_lua_session TESSARYNTH-PRESETS "$ardour_helpers/ardour_presets.lua" "$work/session" "$work/lua.log" 150 "134 139"
  grep "^TESSARYNTH-PRESETS" "$work/lua.log" || true
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "FAIL: Ardour hung: $(grep '^TESSARYNTH-PRESETS picking' "$work/lua.log" | tail -n 1 | cut -d' ' -f2-) did not return within the deadline"
    exit 1
  fi
  grep -q "^TESSARYNTH-PRESETS SESSION OK" "$work/lua.log" || { tail -n 40 "$work/lua.log"; echo "FAIL: the session did not complete (exit $rc)"; exit 1; }
}

export TESSARYNTH_VOICE_VALUES="$work/values"
ardour_sessions_checked presets_session pitch-on pitch-off
echo "TESSARYNTH-PRESETS OK"

#!/bin/sh
# The plug-in's voices picked from Ardour's own preset list, headless (ardour_presets.lua):
# every pick must return, within a deadline (a hang fails here, it does not wait for
# CTest's timeout), and leave the voice's values; a Pitch voice must reach Ardour's latency
# compensation while the session runs; a fresh, edited instance must take the first voice
# when it is picked. The session keeps two snapshots, the Pitch voice (its Pitch mix at 0)
# and the same with Pitch off, for an export comparison (not run here: see the README).
# Skips (77) only when Ardour's tools are absent.
# Arguments: the built bundle, the tessarynth-voice-values tool.
set -eu
bundle=$(readlink -f "$1")
values_tool=$(readlink -f "$2")
here="$(readlink -f "$(dirname "$0")")"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
lua=/usr/bin/ardour7-lua
if [ ! -x "$scanner" ] || [ ! -x "$lua" ]; then
  echo "SKIP: Ardour's ardour-vst3-scanner or ardour7-lua is not installed"
  exit 77
fi
cache_root="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}"
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/tessarynth-presets-XXXXXX")
kept="$(readlink -f "$bundle/../../../..")/tessarynth-presets-failed"
keep_on_failure() {
  rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
    rm -rf "$kept"
    mkdir -p "$kept"
    cp "$work"/*.wav "$work"/*.log "$kept"/ 2>/dev/null || true
    echo "kept the failed run's files in $kept"
  fi
  rm -rf "$work"
  exit "$rc"
}
trap keep_on_failure EXIT
mkdir -p "$work/home/.vst3" "$work/data" "$work/values"
cp -r "$bundle" "$work/home/.vst3/"
installed="$work/home/.vst3/$(basename "$bundle")"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export TESSARYNTH_DATA_HOME="$work/data"

"$values_tool" --names >"$work/values/names.txt"
index=0
while IFS= read -r name; do
  "$values_tool" "$name" >"$work/values/$index.txt"
  index=$((index + 1))
done <"$work/values/names.txt"

echo "== scanning"
# Ardour trusts a cache entry only when it is newer than the module.
touch -d "2 minutes ago" "$installed/Contents/x86_64-linux/Tessarynth.so"
LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$scanner" -f "$installed" >"$work/scan.log" 2>&1
touch "$XDG_CACHE_HOME"/ardour7/vst/*.v3i

echo "== session"
rc=0
(cd "$work" && TESSARYNTH_SESSION_DIR="$work/session" TESSARYNTH_VOICE_VALUES="$work/values" \
  timeout -k 5 150 "$lua" "$here/ardour_presets.lua" >"$work/lua.log" 2>&1) || rc=$?
grep "^TESSARYNTH-PRESETS" "$work/lua.log" || true
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "FAIL: Ardour hung: $(grep '^TESSARYNTH-PRESETS picking' "$work/lua.log" | tail -n 1 | cut -d' ' -f2-) did not return within the deadline"
  exit 1
fi
grep -q "^TESSARYNTH-PRESETS SESSION OK" "$work/lua.log" || { tail -n 40 "$work/lua.log"; echo "FAIL: the session did not complete (exit $rc)"; exit 1; }

echo "TESSARYNTH-PRESETS OK"

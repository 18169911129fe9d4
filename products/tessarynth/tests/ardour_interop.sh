#!/bin/sh
# Interop with a real third-party host: Ardour's VST3 scanner indexes the built bundle,
# then a headless Ardour session on the dummy back end inserts Tessarynth on a track,
# processes audio and reads a parameter. Skips (77) only when Ardour's tools are absent.
set -eu
bundle=$(readlink -f "$1")
script=$(readlink -f "$2")
scanner=/usr/lib/ardour7/ardour-vst3-scanner
lua=/usr/bin/ardour7-lua
if [ ! -x "$scanner" ] || [ ! -x "$lua" ]; then
  echo "SKIP: Ardour's ardour-vst3-scanner or ardour7-lua is not installed"
  exit 77
fi
cache_root="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}"
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/tessarynth-interop-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.vst3" "$work/data"
cp -r "$bundle" "$work/home/.vst3/"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export TESSARYNTH_DATA_HOME="$work/data"
export VST3_PATH="$work/home/.vst3"
# Ardour trusts a cache entry only when it is newer than the module; the scanner stamps
# the entry with the module's own time, so the module is made older first and the entry
# newer after.
touch -d "2 minutes ago" "$work/home/.vst3/Tessarynth.vst3/Contents/x86_64-linux/Tessarynth.so"

echo "== scanning"
LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$scanner" -f -v "$work/home/.vst3/Tessarynth.vst3"
ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i >/dev/null
grep -q 'name="Tessarynth"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i
touch "$XDG_CACHE_HOME"/ardour7/vst/*.v3i

echo "== session"
cd "$work"
TESSARYNTH_SESSION_DIR="$work/session" "$lua" "$script" > "$work/lua.log" 2>&1 || true
cat "$work/lua.log"
grep -q "^TESSARYNTH-INTEROP OK" "$work/lua.log"

#!/bin/sh
# Ardour compensates Tessarynth's latency: the Pitch module's delay reaches the host, so a
# take comes out of the export where it went in. ardour_latency.lua records the dummy back
# end's impulses on a track with Tessarynth and saves two snapshots, Pitch off and Pitch on
# (at mix 0, where the module is its plain delay and does not retune the impulses);
# ardour7-export renders each in a process of its own. Ardour 7.3 restores a session's
# plug-in state after it activated the plug-in, and then only asks for the latency again,
# so the Pitch module switched on by the saved state must be counted at once. The impulses
# of both exports must start on the same frames (within 2).
# Skips (77) only when Ardour's tools are absent.
# Argument: the built bundle.
set -eu
bundle=$(readlink -f "$1")
script="$(readlink -f "$(dirname "$0")")/ardour_latency.lua"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
lua=/usr/bin/ardour7-lua
export_tool=/usr/bin/ardour7-export
if [ ! -x "$scanner" ] || [ ! -x "$lua" ] || [ ! -x "$export_tool" ]; then
  echo "SKIP: Ardour's ardour-vst3-scanner, ardour7-lua or ardour7-export is not installed"
  exit 77
fi
cache_root="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}"
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/tessarynth-latency-XXXXXX")
kept="$(readlink -f "$bundle/../../../..")/tessarynth-latency-failed"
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
mkdir -p "$work/home/.vst3" "$work/data"
cp -r "$bundle" "$work/home/.vst3/"
installed="$work/home/.vst3/$(basename "$bundle")"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export TESSARYNTH_DATA_HOME="$work/data"

echo "== scanning"
# Ardour trusts a cache entry only when it is newer than the module.
touch -d "2 minutes ago" "$installed/Contents/x86_64-linux/Tessarynth.so"
LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$scanner" -f "$installed" >"$work/scan.log" 2>&1
touch "$XDG_CACHE_HOME"/ardour7/vst/*.v3i

echo "== session"
(cd "$work" && TESSARYNTH_SESSION_DIR="$work/session" timeout 180 "$lua" "$script" >"$work/lua.log" 2>&1) || true
grep "^Pitch switch\|^saved\|^TESSARYNTH" "$work/lua.log" || true
grep -q "^TESSARYNTH-LATENCY SESSION OK" "$work/lua.log" || { cat "$work/lua.log"; echo "FAIL: no session"; exit 1; }

echo "== exports"
# Ardour's export now and then never starts (see ardour_interop.sh): a run that has not
# finished in 45 s is stopped and tried again, up to three times.
for snapshot in pitch-off pitch-on; do
  for attempt in 1 2 3; do
    rc=0
    timeout 45 "$export_tool" -b 24 -o "$work/$snapshot.wav" "$work/session" "$snapshot" >"$work/export-$snapshot.log" 2>&1 || rc=$?
    [ "$rc" -eq 124 ] || break
    echo "export $snapshot did not finish in 45 s (attempt $attempt)"
  done
  if [ "$rc" -ne 0 ]; then
    cat "$work/export-$snapshot.log"
    echo "FAIL: export $snapshot failed (exit $rc)"
    exit 1
  fi
done

python3 "$(dirname "$0")/interop/impulse_onsets.py" "$work/pitch-off.wav" "$work/pitch-on.wav"
echo "TESSARYNTH-LATENCY OK"

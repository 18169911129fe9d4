#!/bin/sh
# Ardour's GUI shows Tessarynth's editor. On the Xvfb fixture's display, with the built
# bundle in a temporary HOME: ardour7-lua makes a session with Tessarynth on a track, then
# Ardour's GUI opens it on the dummy back end (its private config seeded: first run done,
# the dummy back end shown and started at once, the engine state the session was made
# with). The mixer (Alt+M) shows the track's strip; a double click on the plug-in in its
# processor box opens the plug-in window. Our child window in it must match the
# editor's golden drawn without a display; closing the window (WM_DELETE_WINDOW, as a
# window manager's close button sends) and reopening it must show the editor again, and
# Ardour must keep running with no plug-in error in its log.
# Skips (77) when Ardour's GUI or its Lua tool is absent.
# Arguments: the built bundle, the golden PNG, tessarynth-window-compare, the fixture's state dir.
set -eu
bundle=$(readlink -f "$1")
golden=$(readlink -f "$2")
compare=$(readlink -f "$3")
state=$4
ardour=/usr/bin/ardour
lua=/usr/bin/ardour7-lua
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ ! -x "$ardour" ] || [ ! -x "$lua" ] || [ ! -x "$scanner" ]; then
  echo "SKIP: Ardour's GUI, ardour7-lua or ardour-vst3-scanner is not installed"
  exit 77
fi
command -v xdotool >/dev/null || { echo "FAIL: xdotool (in the set-up list) is missing"; exit 1; }
DISPLAY=$(cat "$state/display")
export DISPLAY
cache_root="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}"
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/tessarynth-gui-interop-XXXXXX")
ardour_pid=""
cleanup() {
  if [ -n "$ardour_pid" ]; then kill -- "-$ardour_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home/.vst3" "$work/data" "$work/home/.config/ardour7"
cp -r "$bundle" "$work/home/.vst3/"
installed="$work/home/.vst3/$(basename "$bundle")"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export TESSARYNTH_DATA_HOME="$work/data"

echo "== scanning"
touch -d "2 minutes ago" "$installed/Contents/x86_64-linux/Tessarynth.so"
LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$scanner" -f "$installed" >"$work/scan.log" 2>&1
touch "$XDG_CACHE_HOME"/ardour7/vst/*.v3i

echo "== session"
cat >"$work/session.lua" <<'EOF'
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
local s = create_session(os.getenv("TESSARYNTH_SESSION_DIR"), "gui", 48000)
if not s then print("no session") os.exit(1) end
local track = s:new_audio_track(1, 2, nil, 1, "voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(s, "Tessarynth", ARDOUR.PluginType.VST3, "")
if plugin:isnil() then print("no plug-in") os.exit(1) end
-- Inserted inactive: Ardour then never runs it, so its screens hold still (they animate while
-- the host processes, even silence) and the window can be compared with the still golden.
if track:add_processor_by_index(plugin, 0, nil, false) ~= 0 then print("not inserted") os.exit(1) end
s:save_state("", false, false, false, false, false)
close_session()
print("SESSION SAVED")
EOF
(cd "$work" && TESSARYNTH_SESSION_DIR="$work/session" timeout 120 "$lua" "$work/session.lua" >"$work/lua.log" 2>&1) || true
grep -q "^SESSION SAVED" "$work/lua.log" || { cat "$work/lua.log"; echo "FAIL: no session"; exit 1; }

# The first-run marker, the dummy back end listed and started without the Audio/MIDI dialog,
# and the engine state the session was made with (else Ardour asks about a changed device).
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# Polls a command for up to $1 seconds until it prints something; prints that.
wait_for() {
  limit=$1
  shift
  i=0
  while [ "$i" -lt $((limit * 5)) ]; do
    out=$("$@" 2>/dev/null || true)
    if [ -n "$out" ]; then
      echo "$out"
      return 0
    fi
    sleep 0.2
    i=$((i + 1))
  done
  return 1
}
plugin_window() { xdotool search --onlyvisible --name "Tessarynth \\(by " | head -n 1; }
alive() { kill -0 "$ardour_pid" 2>/dev/null || { cat "$work/ardour.log"; echo "FAIL: Ardour ended"; exit 1; }; }

echo "== Ardour's GUI"
setsid "$ardour" -n -a "$work/session/gui.ardour" >"$work/ardour.log" 2>&1 &
ardour_pid=$!
main=$(wait_for 120 xdotool search --onlyvisible --name "^gui - Ardour\$") || {
  cat "$work/ardour.log"
  echo "FAIL: Ardour's editor window did not open (a dialog may be waiting)"
  exit 1
}
main=$(echo "$main" | head -n 1)
sleep 2
alive
xdotool windowfocus --sync "$main" key alt+m
sleep 2
# The first processor of the only track's strip, where the mixer puts it on this screen.
open_editor() { xdotool mousemove 330 215 click --repeat 2 --delay 80 1; }

compare_child() {
  tries=0
  while :; do
    if "$compare" "$1" "$golden" "$work/shown-$2.png" >"$work/compare-$2.txt" 2>&1; then
      cat "$work/compare-$2.txt"
      return 0
    fi
    tries=$((tries + 1))
    if [ "$tries" -ge 50 ]; then
      cat "$work/compare-$2.txt"
      echo "FAIL: the editor's window does not show the editor ($2)"
      exit 1
    fi
    sleep 0.2
  done
}

echo "== open"
open_editor
window=$(wait_for 30 plugin_window) || { cat "$work/ardour.log"; echo "FAIL: the plug-in window did not open"; exit 1; }
alive
compare_child "$window" 1
first=$(sed -n 's/^child window //p' "$work/compare-1.txt")

echo "== close and reopen"
# Closed as a window manager's close button does; the display has no window manager. Ardour
# 7.3 hides its plug-in window and keeps the view attached, so the reopened window shows the
# same child, which must still paint the editor.
"$compare" --close "$window"
i=0
while [ -n "$(plugin_window)" ]; do
  i=$((i + 1))
  if [ "$i" -ge 50 ]; then echo "FAIL: the plug-in window did not close"; exit 1; fi
  sleep 0.2
done
alive
open_editor
window=$(wait_for 30 plugin_window) || { cat "$work/ardour.log"; echo "FAIL: the plug-in window did not open again"; exit 1; }
compare_child "$window" 2
sleep 1
alive

if grep -inE "tessarynth.*(error|fail)|(error|fail).*tessarynth|vst3.*(error|fail)" "$work/ardour.log"; then
  echo "FAIL: Ardour's log reports a plug-in error"
  exit 1
fi
echo "TESSARYNTH-GUI-INTEROP OK"

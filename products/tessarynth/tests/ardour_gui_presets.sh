#!/bin/sh
# Tessarynth's voices picked in Ardour's GUI, as a user does, on the Xvfb fixture's display
# with a window manager and pointer and keys through XTEST (the shared set-up is in
# ardour_common.sh).
# Picks: the plug-in window's preset menu (Ardour's own, sorted by name) opened with a
# click, the voice chosen with Home, Down and Return, for every factory voice; each pick
# must return within 30 s: Ctrl+S in the main window must write the session, naming the
# voice as Ardour's last preset and holding every one of its values. A pick that hangs
# Ardour fails here naming the voice. Last "Modern Pop Gloss" (Pitch on) is picked and the
# session saved: reopened, Ardour must compensate the Pitch module's delay.
# Skips (77) when Ardour's GUI or its Lua tool is absent.
# Arguments: the built bundle, tessarynth-voice-values, the fixture's state dir.
set -eu
bundle=$(readlink -f "$1")
values_tool=$(readlink -f "$2")
state=$3
. "$(dirname "$0")/ardour_common.sh"
ardour_tools lua gui
for tool in xdotool openbox; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool (in the set-up list) is missing"; exit 1; }
done
DISPLAY=$(cat "$state/display")
export DISPLAY
ardour_work gui-presets "$bundle"
cleanup_hook=ardour_gui_end
ardour_install "$bundle"

mkdir -p "$work/values"
"$values_tool" --names >"$work/values/names.txt"
while IFS= read -r name; do "$values_tool" "$name" >"$work/values/$name.txt"; done <"$work/values/names.txt"
# Ardour's menu lists the presets sorted by their bytes.
LC_ALL=C sort "$work/values/names.txt" >"$work/values/menu.txt"

echo "== scanning"
ardour_scan

echo "== session"
(cd "$work" && TESSARYNTH_SESSION_DIR="$work/session" timeout 120 "$ardour_lua" "$ardour_helpers/ardour_gui_session.lua" \
  >"$work/lua.log" 2>&1) || true
grep -q "^SESSION SAVED" "$work/lua.log" || { cat "$work/lua.log"; echo "FAIL: no session"; exit 1; }

ardour_gui_config
echo "== window manager"
ardour_wm
echo "== Ardour's GUI"
ardour_gui_open "$work/session/gui.ardour" "$work/ardour.log"
ardour_plugin_window
eval "$(xdotool getwindowgeometry --shell "$window")"
# Ardour's preset menu button in the plug-in window's bar, at a fixed distance from the
# window's right edge (the bar is laid out from the right).
preset_x=$((WIDTH - 251))
preset_y=17

# Ctrl+S, with a deadline: prints "saved" once the session file ($session_file) was
# written, nothing when Ardour did not save in time (its GUI thread does not return).
session_file="$work/session/gui.ardour"
save_within() {
  touch "$work/before-save"
  sleep 0.01
  timeout 5 xdotool windowfocus --sync "$main" key ctrl+s 2>/dev/null || true
  until [ -n "$(find "$session_file" -newer "$work/before-save")" ]; do
    [ "$(date +%s)" -lt "$1" ] || return 0
    sleep 0.2
  done
  echo saved
}

# Picks voice $1 from Ardour's preset menu; within 30 s the saved session must name it and
# hold its values.
open_menu_at() {
  index=$(grep -nxF "$1" "$work/values/menu.txt" | cut -d: -f1)
  echo "picking $1 (menu item $index)"
  timeout 5 xdotool mousemove "$preset_x" "$preset_y" click 1 || true
  sleep 0.5
  timeout 5 xdotool key Home || true
  i=1
  while [ "$i" -lt "$index" ]; do
    timeout 5 xdotool key Down || true
    i=$((i + 1))
  done
  timeout 5 xdotool key Return || true
}
pick() {
  open_menu_at "$1"
  deadline=$(($(date +%s) + 30))
  while :; do
    ardour_alive
    if [ -z "$(save_within "$deadline")" ]; then
      echo "FAIL: Ardour hung: picking \"$1\" from its preset menu did not return within 30 s"
      exit 1
    fi
    why=$(python3 "$ardour_helpers/interop/saved_voice.py" "$work/session/gui.ardour" "$1" "$work/values/$1.txt" 2>&1) && return 0
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "FAIL: after picking \"$1\" from Ardour's preset menu the saved session differs: $why"
      exit 1
    fi
    sleep 0.5
  done
}

echo "== every voice from Ardour's preset menu"
while IFS= read -r name; do pick "$name"; done <"$work/values/names.txt"
pick "Modern Pop Gloss"
ardour_alive
if grep -inE "tessarynth.*(error|fail)|(error|fail).*tessarynth|vst3.*(error|fail)" "$work/ardour.log"; then
  echo "FAIL: Ardour's log reports a plug-in error"
  exit 1
fi
ardour_gui_close

echo "== the Pitch voice's latency, reopened"
cp -r "$work/session" "$work/saved-pitch"
cat >"$work/latency.lua" <<'LUA'
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-GUI-LATENCY")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
local s = load_session(os.getenv("TESSARYNTH_SAVED"), "gui")
if not s then c.fail("no session") end
local route = s:route_by_name("voice")
if not c.wait_until(10, function() return route:signal_latency() > 0 end) then
  c.fail("Ardour compensates no latency for \"Modern Pop Gloss\"")
end
print("TESSARYNTH-GUI-LATENCY " .. route:signal_latency())
close_session()
os.exit(0)
LUA
(cd "$work" && TESSARYNTH_SAVED="$work/saved-pitch" timeout 120 "$ardour_lua" "$work/latency.lua" >"$work/latency.log" 2>&1) || true
grep -q "^TESSARYNTH-GUI-LATENCY [0-9]" "$work/latency.log" || { cat "$work/latency.log"; echo "FAIL: no latency read"; exit 1; }
echo "Ardour's latency for the track with \"Modern Pop Gloss\": $(sed -n 's/^TESSARYNTH-GUI-LATENCY //p' "$work/latency.log") frames"

echo "TESSARYNTH-GUI-PRESETS OK"

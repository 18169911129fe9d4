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
# Touch: a second session, every lane in Touch and the transport rolling, "Chart Topper"
# clicked in the editor's own voice list and its question ("Load it") answered:
# afterwards every parameter the voice changed must have a lane that holds the voice's value
# for a length Ardour recorded (a touch of zero length writes nothing), each value's touch
# ended within 2 s of the pick.
# Skips (77) when Ardour's GUI or its Lua tool is absent.
# Arguments: the built bundle, tessarynth-voice-values, the fixture's state dir,
# tessarynth-editor-targets.
set -eu
bundle=$(readlink -f "$1")
values_tool=$(readlink -f "$2")
state=$3
targets=$(readlink -f "$4")
. "$(dirname "$0")/ardour_common.sh"
ardour_tools lua gui
for tool in xdotool openbox xwininfo; do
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

echo "== a voice picked in the editor during a Touch pass"
(cd "$work" && TESSARYNTH_TOUCH=1 TESSARYNTH_SESSION_DIR="$work/touch" timeout 120 "$ardour_lua" \
  "$ardour_helpers/ardour_gui_session.lua" >"$work/lua-touch.log" 2>&1) || true
grep -q "^SESSION SAVED" "$work/lua-touch.log" || { cat "$work/lua-touch.log"; echo "FAIL: no touch session"; exit 1; }
# The values before the pick, as the new session holds them.
python3 - "$work/touch/gui.ardour" >"$work/before.txt" <<'PY'
import sys, xml.etree.ElementTree as ET
for processor in ET.parse(sys.argv[1]).getroot().iter("Processor"):
    if processor.get("type") == "vst3" and processor.get("name") == "Tessarynth":
        for p in processor.find("vst3").iter("Port"):
            print(p.get("id"), p.get("value"))
PY
ardour_gui_open "$work/touch/gui.ardour" "$work/ardour-touch.log"
ardour_plugin_window
# The editor's own child window (the plug-in's, inside Ardour's socket of the same size).
eval "$(xdotool getwindowgeometry --shell "$window")"
child=$(xwininfo -tree -id "$window" | awk '/ [0-9]+x[0-9]+\+0\+0 / { id = $1 } END { print id }')
[ -n "$child" ] || { xwininfo -tree -id "$window"; echo "FAIL: no editor window in the plug-in window"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$child")"
"$targets" "$WIDTH" "$HEIGHT" -60 >"$work/targets.txt" || { cat "$work/targets.txt"; echo "FAIL: no targets"; exit 1; }
read -r _ voice_x voice_y confirm_x confirm_y <<XY
$(grep '^voice ' "$work/targets.txt")
XY
# A click as a hand makes it, at a point of the editor: the pointer comes in over a few
# motions (in screen coordinates: XTEST's own motion, not a warp) and rests, the button is
# held for a moment.
eval "$(xdotool getwindowgeometry --shell "$child")"
slow_click() {
  xdotool mousemove $((X + $1 - 8)) $((Y + $2 + 2))
  sleep 0.2
  xdotool mousemove $((X + $1 - 3)) $((Y + $2))
  sleep 0.2
  xdotool mousemove $((X + $1)) $((Y + $2))
  sleep 0.3
  xdotool mousedown 1
  sleep 0.15
  xdotool mouseup 1
}
timeout 5 xdotool windowfocus --sync "$main" key space
rolled=$(date +%s.%N)
sleep 2
slow_click "$voice_x" "$voice_y"
# The session's rack counts as edited: the editor asks first, and "Load it" answers.
sleep 1
slow_click "$confirm_x" "$confirm_y"
picked=$(date +%s.%N)
sleep 5
timeout 5 xdotool windowfocus --sync "$main" key space
stopped=$(date +%s.%N)
sleep 1
ardour_alive
session_file="$work/touch/gui.ardour"
[ -n "$(save_within $(($(date +%s) + 30)))" ] || { echo "FAIL: Ardour did not save the touch session"; exit 1; }
sleep 1
ardour_gui_close
(cd "$work" && TESSARYNTH_SAVED="$work/touch" timeout 120 "$ardour_lua" "$ardour_helpers/ardour_read_lanes.lua" \
  >"$work/lanes.log" 2>&1) || true
grep -q "^READ OK" "$work/lanes.log" || { cat "$work/lanes.log"; echo "FAIL: the touch session could not be read"; exit 1; }
roll=$(awk -v a="$rolled" -v b="$stopped" 'BEGIN { printf "%.3f", b - a }')
pick_at=$(awk -v a="$rolled" -v b="$picked" 'BEGIN { printf "%.3f", b - a }')
echo "rolled $roll s, the voice picked at about $pick_at s; $(grep -c '^lane ' "$work/lanes.log") lanes written"
# Every parameter "Chart Topper" changes: a lane written that holds the voice's value for a
# length Ardour recorded (a touch of zero length writes nothing), starting within 2 s of the
# pick; a value's touch ends within 2 s of the pick too (Ardour holds a switch's touch until
# the stop). Ardour's Touch mode puts the lane back to what it held before when a touch ends,
# so the voice's values are in the lanes for the touches' lengths.
awk -v pick="$pick_at" '
  FILENAME == ARGV[1] { before[$1] = $2; next }
  FILENAME == ARGV[2] { want[$1] = $2; next }
  $1 == "lane" { last[$2] = $5; kind[$2] = $3 }
  $1 == "point" {
    id = $2; n[id]++; t[id, n[id]] = $3; v[id, n[id]] = $4
  }
  function near(a, b, s) { return (a - b) * (a - b) <= 1e-6 * s * s }
  END {
    bad = 0; changed = 0
    for (id in want) {
      scale = want[id] < 0 ? -want[id] : want[id]; if (scale < 1) scale = 1
      if (near(want[id], before[id], scale / 100)) continue
      changed++
      if (!(id in last)) { printf "parameter %s (%s to %s): no lane written\n", id, before[id], want[id]; bad++; continue }
      from = -1; held = 0
      for (k = 1; k <= n[id]; k++) {
        if (from < 0 && near(v[id, k], want[id], scale)) from = t[id, k]
        if (from >= 0 && !near(v[id, k], want[id], scale)) { held = t[id, k] - from; break }
        if (from >= 0) held = t[id, k] - from
      }
      if (from < 0) { printf "parameter %s: its lane never holds the voice'"'"'s %s\n", id, want[id]; bad++; continue }
      if (held < 0.02) { printf "parameter %s: the voice'"'"'s value is held %.3f s, too short for a touch Ardour plays back\n", id, held; bad++ }
      if (from > pick + 2.0) { printf "parameter %s: written from %.3f s, the pick came at %.3f s\n", id, from, pick; bad++ }
      if (kind[id] == "value" && last[id] > pick + 2.0) { printf "parameter %s: its touch lasts until %.3f s, the pick came at %.3f s\n", id, last[id], pick; bad++ }
    }
    printf "%d parameters changed by the voice, %d faults\n", changed, bad
    exit bad > 0 || changed == 0
  }' "$work/before.txt" "$work/values/Chart Topper.txt" "$work/lanes.log" || {
  echo "FAIL: the lanes written in Touch do not hold \"Chart Topper\""
  exit 1
}
if grep -inE "tessarynth.*(error|fail)|(error|fail).*tessarynth|vst3.*(error|fail)" "$work/ardour-touch.log"; then
  echo "FAIL: Ardour's log reports a plug-in error (touch session)"
  exit 1
fi
echo "TESSARYNTH-GUI-PRESETS OK"

#!/bin/sh
# Ardour's GUI shows Tessarynth's editor, and what is done in it reaches Ardour's session.
# On the Xvfb fixture's display, with the built bundle in a temporary HOME: ardour7-lua makes
# a session with Tessarynth on a track, then Ardour's GUI opens it on the dummy back end (its
# private config seeded: first run done, the dummy back end shown and started at once, the
# engine state the session was made with). The mixer (Alt+M) shows the track's strip; a
# double click on the plug-in in its processor box opens the plug-in window. Our child window
# in it must match the editor's golden drawn without a display.
# Then, with XTEST input at the positions the editor's own widget records give for the
# window's size (tessarynth-editor-targets): a click on the compressor's stomp switch, saved
# with Ctrl+S, and a drag on the master level, saved again; ardour7-lua reads both saved
# sessions back: the switch at 0 in both, the level unchanged in the first and at the value
# the same drag gives headless in the second, as is the De-Esser's threshold after a knob drag.
# A window manager runs (openbox, click to focus, no decorations and every window at the
# top left, so positions are those of a bare display): hosts and window managers move the
# keyboard focus on the click that starts a drag, and the drag must still reach the host. Closing the window (WM_DELETE_WINDOW, as a
# window manager's close button sends) leaves Ardour running, and the reopened window must
# match the headless picture after the same input: switch off, level moved. Then the editor's
# threads may take at most 0.2 % of a core over 20 s, with the window open and idle, and
# after it is closed again (Ardour hides it and keeps the view). Ardour must keep running
# with no plug-in error in its log. Then a second session, every lane in Touch: with the
# transport rolling, the A/B button brings the other slot's whole rack (as a voice load does),
# and every lane written must end at that load, not at the stop.
# With "small" after the arguments, on a 1366 x 768 screen: the window opens fitting the
# screen, and so does the minimum Ardour gives it (the view's first size).
# Skips (77) when Ardour's GUI or its Lua tool is absent.
# Arguments: the built bundle, the golden PNG, tessarynth-window-compare, the fixture's state
# dir, tessarynth-editor-targets[, small].
set -eu
bundle=$(readlink -f "$1")
golden=$(readlink -f "$2")
first_golden=$golden
compare=$(readlink -f "$3")
state=$4
targets=$(readlink -f "$5")
mode=${6:-}
. "$(dirname "$0")/ardour_common.sh"
ardour_tools lua gui
command -v xdotool >/dev/null || { echo "FAIL: xdotool (in the set-up list) is missing"; exit 1; }
command -v openbox >/dev/null || { echo "FAIL: openbox (in the set-up list) is missing"; exit 1; }
DISPLAY=$(cat "$state/display")
export DISPLAY
ardour_work gui-interop "$bundle"
cleanup_hook=ardour_gui_end
ardour_install "$bundle"

echo "== scanning"
ardour_scan

echo "== session"
(cd "$work" && TESSARYNTH_INACTIVE=1 TESSARYNTH_SESSION_DIR="$work/session" timeout 120 "$ardour_lua" \
  "$ardour_helpers/ardour_gui_session.lua" >"$work/lua.log" 2>&1) || true
grep -q "^SESSION SAVED" "$work/lua.log" || { cat "$work/lua.log"; echo "FAIL: no session"; exit 1; }
ardour_gui_config

plugin_window() { ardour_plugin_window_id; }
alive() { ardour_alive; }

echo "== window manager"
ardour_wm

echo "== Ardour's GUI"
ardour_gui_open "$work/session/gui.ardour" "$work/ardour.log"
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
    if [ "$tries" -ge 150 ]; then
      cat "$work/compare-$2.txt"
      echo "FAIL: the editor's window does not show the editor ($2)"
      exit 1
    fi
    sleep 0.2
  done
}

# CPU ticks (utime and stime: fields 14 and 15 of stat, 13 and 14 after "pid (comm) " and the
# kind) of Ardour's threads: "editor", the editor's (named "tessarynth-..."); "gui", Ardour's
# GUI thread (the main threads of its processes, whatever Ardour names them).
ticks() {
  total=0
  for pid in $(pgrep -g "$ardour_pid"); do
    for task in /proc/"$pid"/task/*; do
      case "$1:$(cat "$task/comm" 2>/dev/null)" in
        editor:tessarynth-*) ;;
        editor:*) continue ;;
        *) [ "${task##*/}" = "$pid" ] || continue ;;
      esac
      set -- "$1" $(sed 's/^.*) //' "$task/stat" 2>/dev/null)
      total=$((total + ${13:-0} + ${14:-0}))
    done
  done
  echo "$total"
}
# What the editor's threads and Ardour's GUI thread cost over $1 seconds, in percent of a core.
cpu_over() {
  e0=$(ticks editor)
  g0=$(ticks gui)
  sleep "$1"
  e1=$(ticks editor)
  g1=$(ticks gui)
  awk -v e=$((e1 - e0)) -v g=$((g1 - g0)) -v hz="$(getconf CLK_TCK)" -v s="$1" \
    'BEGIN { printf "%.3f %.3f", 100 * e / hz / s, 100 * g / hz / s }'
}

# Ardour's GUI thread before any view of ours exists, to set beside it open and hidden.
read -r _ gui_before <<EOF
$(cpu_over 10)
EOF

echo "== open"
open_editor
window=$(wait_for 30 plugin_window) || { cat "$work/ardour.log"; echo "FAIL: the plug-in window did not open"; exit 1; }
alive
if [ "$mode" = small ]; then
  screen=$(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p')
  eval "$(xdotool getwindowgeometry --shell "$window")"
  hints=$(xprop -id "$window" WM_NORMAL_HINTS)
  echo "screen $screen; plug-in window $WIDTH x $HEIGHT"
  echo "$hints"
  min=$(echo "$hints" | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
  min_w=${min% *}
  min_h=${min#* }
  if [ "$WIDTH" -gt "${screen%x*}" ] || [ "$HEIGHT" -gt "${screen#*x}" ]; then
    echo "FAIL: the plug-in window ($WIDTH x $HEIGHT) does not fit the $screen screen"
    exit 1
  fi
  if [ -n "$min" ] && { [ "$min_w" -gt "${screen%x*}" ] || [ "$min_h" -gt "${screen#*x}" ]; }; then
    echo "FAIL: Ardour will not let the window shrink below $min_w x $min_h, more than the $screen screen"
    exit 1
  fi
  echo "TESSARYNTH-GUI-INTEROP SMALL SCREEN OK"
  exit 0
fi
compare_child "$window" 1
child=$(sed -n 's/^child window //p' "$work/compare-1.txt")

# The editor's controls where the editor itself lays them out at the size Ardour gave, and
# the values the same input gives headless.
eval "$(xdotool getwindowgeometry --shell "$child")"
# A drag to the left: the level drops from its default wherever the slider starts.
"$targets" "$WIDTH" "$HEIGHT" -60 "$work/edited.png" >"$work/targets.txt" || { cat "$work/targets.txt"; echo "FAIL: no targets"; exit 1; }
cat "$work/targets.txt"
read -r _ stomp_x stomp_y stomp_id stomp_before stomp_after <<EOF
$(grep '^stomp ' "$work/targets.txt")
EOF
read -r _ level_x level_y level_id level_before level_after level_end_x <<EOF
$(grep '^level ' "$work/targets.txt")
EOF
read -r _ knob_x knob_y knob_id knob_before knob_after knob_end_y <<EOF
$(grep '^knob ' "$work/targets.txt")
EOF
read -r _ ab_x ab_y <<EOF
$(grep '^ab ' "$work/targets.txt")
EOF
if [ "$stomp_before" != 1 ] || [ "$stomp_after" != 0 ]; then
  echo "FAIL: the compressor should start on and a click should turn it off (headless: $stomp_before to $stomp_after)"
  exit 1
fi

title() { xdotool getwindowname "$main" 2>/dev/null || true; }
# Ardour marks its title "*" once an edit reached the session (wait_title dirty), and drops
# the mark when it has saved (wait_title clean).
wait_title() {
  i=0
  while :; do
    case "$1:$(title)" in
      "dirty:*gui - Ardour" | "clean:gui - Ardour") return 0 ;;
    esac
    i=$((i + 1))
    if [ "$i" -ge 300 ]; then echo "FAIL: Ardour's title stayed \"$(title)\" ($2)"; exit 1; fi
    sleep 0.2
  done
}

# Reads the switch and the level from a saved session. One session per run: ardour7-lua 7.3
# crashes loading a second session in one process.
cat >"$work/read.lua" <<'EOF'
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
local s = load_session(os.getenv("TESSARYNTH_SAVED"), "gui")
if not s then print("no session") os.exit(1) end
local route = s:route_by_name("voice")
if route:isnil() then print("no track") os.exit(1) end
local plugin = route:nth_plugin(0)
if plugin:isnil() then print("no plug-in") os.exit(1) end
local stomp = ARDOUR.LuaAPI.get_processor_param(plugin, tonumber(os.getenv("TESSARYNTH_STOMP")), true)
local level = ARDOUR.LuaAPI.get_processor_param(plugin, tonumber(os.getenv("TESSARYNTH_LEVEL")), true)
local knob = ARDOUR.LuaAPI.get_processor_param(plugin, tonumber(os.getenv("TESSARYNTH_KNOB")), true)
print(string.format("saved %.9g %.9g %.9g", stomp, level, knob))
close_session()
print("READ OK")
EOF

# Ctrl+S in Ardour's main window, the saved session copied to saved-$1 and read back by
# ardour7-lua: the switch, the level and the threshold must be $2, $3 and $4 (within 0.01). Ardour takes the
# plug-in's edits on its own timer, so an edit may still be on its way when the save runs:
# then the session is saved again, at most three times.
save_and_check() {
  attempt=1
  while :; do
    touch "$work/before-save"
    sleep 0.01
    xdotool windowfocus --sync "$main" key ctrl+s
    i=0
    while [ -z "$(find "$work/session/gui.ardour" -newer "$work/before-save")" ]; do
      i=$((i + 1))
      if [ "$i" -ge 300 ]; then echo "FAIL: Ardour did not save ($1)"; exit 1; fi
      sleep 0.2
    done
    wait_title clean "saved $1"
    rm -rf "$work/saved-$1"
    cp -r "$work/session" "$work/saved-$1"
    (cd "$work" && TESSARYNTH_SAVED="$work/saved-$1" TESSARYNTH_STOMP="$stomp_id" TESSARYNTH_LEVEL="$level_id" TESSARYNTH_KNOB="$knob_id" \
      timeout 120 "$ardour_lua" "$work/read.lua" >"$work/read-$1.log" 2>&1) || true
    grep -q "^READ OK" "$work/read-$1.log" || { cat "$work/read-$1.log"; echo "FAIL: saved session $1 could not be read"; exit 1; }
    got=$(sed -n "s/^saved //p" "$work/read-$1.log")
    echo "session $1: switch, level and threshold $got"
    if echo "$got $2 $3 $4" | awk '{ d1 = $1 - $4; d2 = $2 - $5; d3 = $3 - $6; exit !(d1 * d1 < 1e-4 && d2 * d2 < 1e-4 && d3 * d3 < 1e-4) }'; then
      return 0
    fi
    if [ "$attempt" -ge 3 ]; then
      echo "FAIL: saved session $1 holds switch, level and threshold $got, expected $2 $3 $4"
      exit 1
    fi
    attempt=$((attempt + 1))
    # Ctrl+S writes the session again even when Ardour sees no change.
  done
}

if echo "$level_before $level_after" | awk '{ d = $1 - $2; exit !(d * d < 1e-2) }'; then
  echo "FAIL: the drag does not move the level headless either ($level_before to $level_after)"
  exit 1
fi

echo "== click the compressor's stomp switch"
wait_title clean "before the click"
xdotool mousemove --window "$child" "$stomp_x" "$stomp_y" click 1
wait_title dirty "the switch's edit"
alive
save_and_check 1 "$stomp_after" "$level_before" "$knob_before"

echo "== drag the master level"
xdotool mousemove --window "$child" "$level_x" "$level_y" mousedown 1
for step in 1 2 3 4 5 6; do
  xdotool mousemove --window "$child" $((level_x + (level_end_x - level_x) * step / 6)) "$level_y"
  sleep 0.05
done
xdotool mouseup 1

echo "== drag the De-Esser's threshold knob"
xdotool mousemove --window "$child" "$knob_x" "$knob_y" mousedown 1
for step in 1 2 3 4 5 6; do
  xdotool mousemove --window "$child" "$knob_x" $((knob_y + (knob_end_y - knob_y) * step / 6))
  sleep 0.05
done
xdotool mouseup 1
# Off the editor, so nothing in it is hovered; the window then shows the edited editor.
xdotool mousemove 0 0
golden="$work/edited.png"
compare_child "$window" edited
alive
save_and_check 2 "$stomp_after" "$level_after" "$knob_after"

echo "== close and reopen"
# Closed as a window manager's close button does; the display has no window manager. Ardour
# 7.3 hides its plug-in window and keeps the view attached, so the reopened window shows the
# same child, which must still paint the editor as edited: the compressor switched off.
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
compare_child "$window" reopened
sleep 1
alive

# An idle editor sleeps, open or hidden: its threads cost at most 0.2 % of a core.
check_cpu() {
  echo "editor CPU in Ardour, $1, over 20 s: $2 % of a core"
  if ! awk -v c="$2" 'BEGIN { exit !(c <= 0.2) }'; then
    echo "FAIL: the idle editor costs Ardour more than 0.2 % of a core ($1)"
    exit 1
  fi
}
echo "== idle"
xdotool mousemove 0 0
sleep 2
read -r editor_open gui_open <<EOF
$(cpu_over 20)
EOF
check_cpu "window open and idle" "$editor_open"
"$compare" --close "$window"
i=0
while [ -n "$(plugin_window)" ]; do
  i=$((i + 1))
  if [ "$i" -ge 50 ]; then echo "FAIL: the plug-in window did not close"; exit 1; fi
  sleep 0.2
done
sleep 1
read -r editor_hidden gui_hidden <<EOF
$(cpu_over 20)
EOF
check_cpu "window closed (hidden by Ardour)" "$editor_hidden"
echo "Ardour's GUI thread: $gui_before % of a core before the view, $gui_open % with the editor open and idle, $gui_hidden % with it hidden"
alive

if grep -inE "tessarynth.*(error|fail)|(error|fail).*tessarynth|vst3.*(error|fail)" "$work/ardour.log"; then
  echo "FAIL: Ardour's log reports a plug-in error"
  exit 1
fi

echo "== touch automation"
# A second session, every lane of the plug-in in Touch: the level is dragged while the
# transport stands, then, rolling, the A/B button brings slot B's whole rack back (as a voice
# load does). Every lane the load touched must end at the load, not at the stop: Ardour holds
# a touched switch's lane until the transport stops, so the load may touch only what it
# moves, and every value's touch must end with the load's own timer pass.
ardour_gui_close
(cd "$work" && TESSARYNTH_INACTIVE=1 TESSARYNTH_TOUCH=1 TESSARYNTH_SESSION_DIR="$work/touch" timeout 120 "$ardour_lua" \
  "$ardour_helpers/ardour_gui_session.lua" >"$work/lua-touch.log" 2>&1) || true
grep -q "^SESSION SAVED" "$work/lua-touch.log" || { cat "$work/lua-touch.log"; echo "FAIL: no touch session"; exit 1; }
ardour_gui_open "$work/touch/gui.ardour" "$work/ardour-touch.log"
open_editor
window=$(wait_for 30 plugin_window) || { cat "$work/ardour-touch.log"; echo "FAIL: the plug-in window did not open"; exit 1; }
golden=$first_golden  # the editor as it opens
compare_child "$window" touch
child=$(sed -n 's/^child window //p' "$work/compare-touch.txt")
xdotool mousemove --window "$child" "$level_x" "$level_y" mousedown 1
for step in 1 2 3 4 5 6; do
  xdotool mousemove --window "$child" $((level_x + (level_end_x - level_x) * step / 6)) "$level_y"
  sleep 0.05
done
xdotool mouseup 1
wait_title dirty "the level's edit"
xdotool windowfocus --sync "$main" key space
rolled=$(date +%s.%N)
sleep 2
xdotool mousemove --window "$child" "$ab_x" "$ab_y" click 1
sleep 4
xdotool windowfocus --sync "$main" key space
stopped=$(date +%s.%N)
sleep 1
alive
xdotool windowfocus --sync "$main" key ctrl+s
wait_title clean "the touch session saved"
cp -r "$work/touch" "$work/saved-touch"
(cd "$work" && TESSARYNTH_SAVED="$work/saved-touch" timeout 120 "$ardour_lua" "$ardour_helpers/ardour_read_lanes.lua" \
  >"$work/read-touch.log" 2>&1) || true
grep -q "^READ OK" "$work/read-touch.log" || { cat "$work/read-touch.log"; echo "FAIL: the touch session could not be read"; exit 1; }
# Seconds of the roll (the lanes' times count from where it started): the load came about
# 2 s in, at least 4 s before the stop.
roll=$(awk -v a="$rolled" -v b="$stopped" 'BEGIN { printf "%.3f", b - a }')
level_end=$(awk -v id="$level_id" '$1 == "lane" && $2 == id { print $5 }' "$work/read-touch.log")
echo "rolled $roll s; the level's lane ends at ${level_end:-none} s"
late=$(awk -v r="$roll" '$1 == "lane" && $5 > r - 2.5 { print }' "$work/read-touch.log")
if [ -n "$late" ]; then
  echo "$late"
  echo "FAIL: lanes written until the stop (at about $roll s): their touch did not end at the load"
  exit 1
fi
if [ -z "$level_end" ] || ! awk -v t="$level_end" 'BEGIN { exit !(t >= 0.5) }'; then
  grep "^lane $level_id " "$work/read-touch.log" || true
  echo "FAIL: the A/B load did not write the level's lane while rolling"
  exit 1
fi
alive
if grep -inE "tessarynth.*(error|fail)|(error|fail).*tessarynth|vst3.*(error|fail)" "$work/ardour-touch.log"; then
  echo "FAIL: Ardour's log reports a plug-in error (touch session)"
  exit 1
fi
echo "TESSARYNTH-GUI-INTEROP OK"

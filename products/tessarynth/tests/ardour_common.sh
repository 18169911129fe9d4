# What the Ardour interop scripts share, sourced by them (POSIX sh, under `set -eu`).
#
#   ardour_tools lua export gui   skips (77) unless Ardour's scanner and the named tools exist
#   ardour_work <name> <bundle>   a private work folder ($work) with HOME, the XDG folders and
#                                 the plug-in's data folder inside it; a failed run leaves its
#                                 WAVs, logs, text and session files in <build>/<name>-failed
#   ardour_install <bundle>       the bundle copied into $HOME/.vst3 ($installed)
#   ardour_scan                   Ardour's VST3 scanner indexes $installed
#   ardour_export <snapshot> <out.wav>   Ardour's command-line export of $work/session
#   ardour_export_checked <snapshot> <take.wav> <dry.wav>   an export whose impulses sit on
#                                 the take's frames (made again when Ardour was off a few
#                                 frames once; never when off by a plug-in latency)
#   ardour_lua_session <tag> <script.lua> <session dir> <log> <deadline> <retried exit codes>
#                                 a Lua session in a fresh Ardour process, made again when
#                                 Ardour crashed or stalled before the script's end
#   ardour_sessions_checked <make function> <snapshot>...   the session's snapshots exported
#                                 and checked, the session made again when they are off by
#                                 no latency of the plug-in's
#
# The caller may set `cleanup_hook` to a function run first on exit (to end its processes).

ardour_scanner=/usr/lib/ardour7/ardour-vst3-scanner
ardour_lua=/usr/bin/ardour7-lua
ardour_export_tool=/usr/bin/ardour7-export
ardour_gui=/usr/bin/ardour
ardour_helpers="$(readlink -f "$(dirname "$0")")"
export TESSARYNTH_ARDOUR_COMMON="$ardour_helpers/ardour_common.lua"

ardour_tools() {
  missing=""
  [ -x "$ardour_scanner" ] || missing="$missing ardour-vst3-scanner"
  for tool in "$@"; do
    case "$tool" in
      lua) [ -x "$ardour_lua" ] || missing="$missing ardour7-lua" ;;
      export) [ -x "$ardour_export_tool" ] || missing="$missing ardour7-export" ;;
      gui) [ -x "$ardour_gui" ] || missing="$missing ardour" ;;
    esac
  done
  if [ -n "$missing" ]; then
    echo "SKIP: Ardour's$missing not installed"
    exit 77
  fi
}

cleanup_hook=""
ardour_work() {
  cache_root="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}"
  mkdir -p "$cache_root"
  work=$(mktemp -d "$cache_root/tessarynth-$1-XXXXXX")
  # The bundle sits at <build folder>/lib/tessarynth/plugins/Tessarynth.vst3.
  kept="$(readlink -f "$2/../../../..")/tessarynth-$1-failed"
  trap ardour_finish EXIT
  mkdir -p "$work/home/.vst3" "$work/data"
  export HOME="$work/home"
  export XDG_CONFIG_HOME="$work/home/.config"
  export XDG_CACHE_HOME="$work/home/.cache"
  export TESSARYNTH_DATA_HOME="$work/data"
}

ardour_finish() {
  rc=$?
  ardour_export_end
  if [ -n "$cleanup_hook" ]; then "$cleanup_hook" || true; fi
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
    rm -rf "$kept"
    mkdir -p "$kept"
    cp "$work"/*.wav "$work"/*.log "$work"/*.txt "$work"/*.png "$kept"/ 2>/dev/null || true
    for session in "$work"/session "$work"/saved-*; do
      [ -d "$session" ] || continue
      for f in "$session"/*.ardour; do
        [ -f "$f" ] && cp "$f" "$kept/$(basename "$session")-$(basename "$f")"
      done
    done
    echo "kept the failed run's files in $kept"
  fi
  rm -rf "$work"
  exit "$rc"
}

ardour_install() {
  cp -r "$1" "$HOME/.vst3/"
  installed="$HOME/.vst3/$(basename "$1")"
}

# Ardour trusts a cache entry only when it is newer than the module; the scanner stamps the
# entry with the module's own time, so the module is made older first and the entry newer
# after.
ardour_scan() {
  touch -d "2 minutes ago" "$installed/Contents/x86_64-linux/Tessarynth.so"
  LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$ardour_scanner" -f "$@" "$installed" \
    >"$work/scan.log" 2>&1 || { cat "$work/scan.log"; echo "FAIL: Ardour's scanner failed"; exit 1; }
  grep -q 'name="Tessarynth"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i
  touch "$XDG_CACHE_HOME"/ardour7/vst/*.v3i
}

# Ardour 7.3's export tool is not reliable on a loaded machine, with or without the plug-in
# (measured on the session without it, four exports at once, load 17-27: a quarter of the
# runs failed). Some never start: the main thread waits in Session::start_audio_export for
# the butler, which waits for the engine's process lock, for good. Others end on a corrupted
# heap (abort) or a segmentation fault, during the export or as the tool frees its port
# channels after it. A run that began writing and shows no progress within 15 s has stalled
# (a started export reports progress at once: at most 2 s after its "* Writing" line,
# measured at load 27) and is ended; a stalled or crashed run is made again in a fresh
# process, up to six times. How long the session takes to load is not held against it (up
# to 240 s), so a slow machine is never mistaken for a stall. A plug-in that breaks the host
# every time fails all six.
export_pid=""
ardour_export_end() {
  if [ -n "$export_pid" ]; then
    kill -KILL "$export_pid" 2>/dev/null || true
    wait "$export_pid" 2>/dev/null || true
    export_pid=""
  fi
}

# ardour_export_once <snapshot> <out.wav> <log>: the tool's exit status, or 124 when it
# stalled.
ardour_export_once() {
  "$ardour_export_tool" -b 24 -o "$2" "$work/session" "$1" >"$3" 2>&1 &
  export_pid=$!
  ticks=0
  writing=-1
  while kill -0 "$export_pid" 2>/dev/null; do
    ticks=$((ticks + 1))
    if [ "$writing" -lt 0 ] && grep -q '^\* Writing' "$3"; then writing=$ticks; fi
    if [ "$writing" -ge 0 ] && [ $((ticks - writing)) -ge 75 ] && ! grep -q 'Exporting\|Done' "$3"; then
      ardour_export_end
      return 124
    fi
    if [ "$ticks" -ge 1200 ]; then
      ardour_export_end
      return 124
    fi
    sleep 0.2
  done
  export_rc=0
  wait "$export_pid" || export_rc=$?
  export_pid=""
  return "$export_rc"
}

ardour_export() {
  log="$work/export-$(basename "$2" .wav).log"
  for attempt in 1 2 3 4 5 6; do
    rc=0
    ardour_export_once "$1" "$2" "$log" || rc=$?
    case "$rc" in
      124) echo "export $1 stalled (attempt $attempt): $(tr '\r\n' '  ' <"$log" | tail -c 160)" ;;
      134 | 139) echo "export $1: the host crashed (exit $rc, attempt $attempt): $(tr '\r\n' '  ' <"$log" | tail -c 160)" ;;
      *)
        echo "export $1: about $((ticks / 5)) s (attempt $attempt)"
        break
        ;;
    esac
  done
  if [ "$rc" -ne 0 ]; then
    cat "$log"
    echo "FAIL: export $1 failed (exit $rc)"
    exit 1
  fi
}

# ardour_export_checked <snapshot> <take.wav> <dry.wav>: the snapshot exported to
# $work/<snapshot>.wav, its impulses where the take has them (within 2), in its file or as
# the session plays it without the plug-in (the dry export). An export off by as much as one
# of the plug-in's latencies (the Pitch corrector's 626 frames at 48 kHz, the true-peak
# guard's 384, or both) fails at once: that is the plug-in's fault, whatever the machine. Any
# other offset (on a loaded machine Ardour's own recording or export may be a few frames off
# once: measured, a dry export 16 frames early against its take) is exported again, up to
# three times; returns 1 when all three are off, or at once when the take holds no impulses
# or they come too close to measure (the caller makes its session again).
ardour_export_checked() {
  # Its own counter: ardour_export's loop sets `attempt`, the caller's may use `check` (sh
  # has no local variables).
  for export_check in 1 2 3; do
    ardour_export "$1" "$work/$1.wav"
    rc=0
    python3 "$ardour_helpers/interop/impulse_onsets.py" --latencies 384,626,1010 "$2" "$work/$1.wav" || rc=$?
    [ "$rc" -eq 0 ] && return 0
    [ "$rc" -ne 3 ] || { echo "FAIL: $1 is off the take by the plug-in's latency"; exit 1; }
    # A take with no impulses, or too close to measure: only another session can tell.
    [ "$rc" -ne 4 ] || return 1
    rc=0
    python3 "$ardour_helpers/interop/impulse_onsets.py" --latencies 384,626,1010 "$3" "$work/$1.wav" || rc=$?
    [ "$rc" -eq 0 ] && return 0
    [ "$rc" -ne 3 ] || { echo "FAIL: $1 is off the dry export by the plug-in's latency"; exit 1; }
    [ "$export_check" -lt 3 ] || { echo "every export of $1 is off the take"; return 1; }
    echo "export $1 is off the take (check $export_check): exported again"
  done
}

# ardour_lua_session <tag> <script.lua> <session dir> <log> <deadline s> <retried exit codes>:
# Ardour 7.3's Lua session corrupts its own heap now and then, with or without the plug-in
# (measured: the unread session with an LV2 delay in the plug-in's place aborted or crashed
# before its end in 2 of 10 runs, and at its exit in 3 more, as with Tessarynth). A session
# that ended with one of the retried exit codes ("124 134 139": a stall or a crash) before
# the script printed "<tag> SESSION OK" or "<tag> FAIL" is made again in a fresh process, its
# folder new, up to six times; a failure the script reports is never made again, and a
# crash after it finished counts for nothing. Leaves the last run's exit status in `rc`.
ardour_lua_session() {
  for lua_attempt in 1 2 3 4 5 6; do
    rm -rf "$3"
    rc=0
    (cd "$work" && TESSARYNTH_SESSION_DIR="$3" timeout -k 5 "$5" "$ardour_lua" "$2" >"$4" 2>&1) || rc=$?
    grep -q "^$1 SESSION OK" "$4" && return 0
    grep -q "^$1 FAIL" "$4" && return 0
    case " $6 " in
      *" $rc "*) echo "$(basename "$2" .lua): the host crashed or stalled (exit $rc, attempt $lua_attempt): $(tail -n 2 "$4" | tr '\r\n' '  ')" ;;
      *) return 0 ;;
    esac
  done
}

# ardour_sessions_checked <make function> <snapshot>...: the function makes $work/session
# (its take, a "dry" snapshot without the plug-in, and the snapshots named); the dry export
# and each snapshot's are made and checked (ardour_export_checked). When every export of a
# snapshot is off the take by no latency of the plug-in's (Ardour's take or export a few
# frames off on a loaded machine), or the take cannot tell (it recorded silence once; the
# dummy back end draws its impulses' period anew in each session, from a few frames to
# 50 ms, and some come too close to measure), the session is made again, up to three
# times. An export off by one of the plug-in's latencies fails at once.
ardour_sessions_checked() {
  make_session=$1
  shift
  for session_check in 1 2 3; do
    echo "== session"
    "$make_session"
    echo "== exports"
    take=$(ls "$work"/session/interchange/*/audiofiles/*.wav | head -n 1)
    ardour_export dry "$work/dry.wav"
    off=""
    for snapshot in "$@"; do
      ardour_export_checked "$snapshot" "$take" "$work/dry.wav" || { off=$snapshot; break; }
    done
    [ -n "$off" ] || return 0
    [ "$session_check" -lt 3 ] || { echo "FAIL: $off is off the take in every session"; exit 1; }
    echo "the session is made again (check $session_check)"
  done
}

# ---- Ardour's GUI on an X display ($DISPLAY) ----
#   ardour_gui_config     Ardour's private config: first run done, the dummy back end listed
#                         and started at once with the engine state the sessions are made with
#                         (else Ardour asks about a changed device)
#   ardour_wm             openbox, click to focus, no decorations and every window at the top
#                         left, so positions are those of a bare display ($wm_pid)
#   ardour_gui_open <session.ardour> <log>   Ardour's GUI on a session ($ardour_pid), its
#                         main window ($main) shown, the mixer (Alt+M) in front
#   ardour_gui_close      Ardour ended
#   ardour_plugin_window  the plug-in window opened from the track's strip ($window)
ardour_pid=""
wm_pid=""
ardour_gui_end() {
  if [ -n "$ardour_pid" ]; then kill -- "-$ardour_pid" 2>/dev/null || true; fi
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
}

ardour_gui_config() {
  mkdir -p "$XDG_CONFIG_HOME/ardour7"
  touch "$XDG_CONFIG_HOME/ardour7/.a7"
  cat >"$XDG_CONFIG_HOME/ardour7/config" <<'XML'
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
XML
}

ardour_wm() {
  cat >"$work/openbox.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <applications>
    <application class="*"><decor>no</decor><position force="yes"><x>0</x><y>0</y></position></application>
  </applications>
</openbox_config>
XML
  openbox --config-file "$work/openbox.xml" >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  i=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    i=$((i + 1))
    if [ "$i" -ge 150 ] || ! kill -0 "$wm_pid" 2>/dev/null; then cat "$work/openbox.log"; echo "FAIL: openbox did not start"; exit 1; fi
    sleep 0.2
  done
}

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

ardour_gui_open() {
  ardour_log=$2
  setsid "$ardour_gui" -n -a "$1" >"$ardour_log" 2>&1 &
  ardour_pid=$!
  main=$(wait_for 120 xdotool search --onlyvisible --name "^$(basename "$1" .ardour) - Ardour\$") || {
    cat "$ardour_log"
    echo "FAIL: Ardour's editor window did not open (a dialog may be waiting)"
    exit 1
  }
  main=$(echo "$main" | head -n 1)
  sleep 2
  ardour_alive
  xdotool windowfocus --sync "$main" key alt+m
  sleep 2
}

ardour_alive() { kill -0 "$ardour_pid" 2>/dev/null || { cat "$ardour_log"; echo "FAIL: Ardour ended"; exit 1; }; }

ardour_gui_close() {
  kill -- "-$ardour_pid" 2>/dev/null || true
  i=0
  while kill -0 "$ardour_pid" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -ge 100 ]; then echo "FAIL: Ardour did not end"; exit 1; fi
    sleep 0.2
  done
  ardour_pid=""
}

ardour_plugin_window_id() { xdotool search --onlyvisible --name "Tessarynth \\(by " | head -n 1; }
# A double click on the first processor of the only track's strip, where the mixer puts it.
ardour_plugin_window() {
  xdotool mousemove 330 215 click --repeat 2 --delay 80 1
  window=$(wait_for 30 ardour_plugin_window_id) || { cat "$ardour_log"; echo "FAIL: the plug-in window did not open"; exit 1; }
  ardour_alive
}

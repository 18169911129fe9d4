#!/bin/sh
# CTest fixture: starts a private Xvfb on the first free display from :90 and records it
# in <state-dir>/display; "stop" ends that server. The screen is 1280 x 800 and 24 bits deep
# unless a depth and a size are given.
# Usage: xvfb_fixture.sh start|stop <state-dir> [depth] [WIDTHxHEIGHT]
set -eu
state=$2
depth=${3:-24}
size=${4:-1280x800}
# True once the server on display $1 is the one with pid $2: its socket is there and the
# display's lock file (which the server writes before it listens) holds that pid. Several
# fixtures may start at once and race for the same free display; only the lock tells the
# winner, while the loser's process may live on for a moment.
owns() {
  [ -e "/tmp/.X11-unix/X$1" ] && [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$1-lock")" = "$2" ]
}
# Ends the server recorded in the state dir, only while it still holds its display (a pid
# from a server that died may belong to another process by now).
stop_recorded() {
  if [ -f "$state/pid" ] && [ -f "$state/display" ]; then
    rpid=$(cat "$state/pid")
    rdisplay=$(cat "$state/display")
    if owns "${rdisplay#:}" "$rpid"; then kill "$rpid" 2>/dev/null || true; fi
  fi
  rm -f "$state/pid" "$state/display"
}
case "$1" in
  start)
    mkdir -p "$state"
    stop_recorded  # left by an interrupted run
    n=90
    while [ $n -lt 200 ]; do
      if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        Xvfb ":$n" -screen 0 "${size}x$depth" -nolisten tcp -noreset >"$state/xvfb.log" 2>&1 &
        pid=$!
        trap 'kill "$pid" 2>/dev/null; exit 1' INT TERM HUP
        i=0
        # Up to 30 s: a loaded machine may be slow to start it.
        while [ $i -lt 300 ] && ! owns "$n" "$pid" && kill -0 "$pid" 2>/dev/null; do
          sleep 0.1
          i=$((i + 1))
        done
        if owns "$n" "$pid" && kill -0 "$pid" 2>/dev/null; then
          echo "$pid" >"$state/pid"
          echo ":$n" >"$state/display"
          exit 0
        fi
        kill "$pid" 2>/dev/null || true  # lost the display to another server: next one
        trap - INT TERM HUP
      fi
      n=$((n + 1))
    done
    echo "xvfb_fixture: no display could be started (is xvfb installed?)" >&2
    exit 1
    ;;
  stop)
    stop_recorded
    ;;
esac

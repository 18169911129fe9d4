#!/bin/sh
# The real window under the Xvfb fixture: "merrow FILE" and "merrow" map a window titled
# "Merrow" at 1440 x 900 with a 990 x 690 minimum; it idles without using the CPU; SIGTERM
# ends a clean session with exit 0 and leaves settings.json with its three keys.
# Usage: window_check.sh <merrow> <xvfb state dir> <scratch dir> <fixture.wav>
set -eu
exe=$1
display=$(cat "$2/display")
scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
export DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1
export XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
pid=""
fail() {
  echo "window_check: $*" >&2
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  exit 1
}

check_window() {
  # The title, the size and the size hints reach the server in separate requests: wait until
  # all three are there, so a busy machine is not read half way.
  i=0
  id=""
  while [ $i -lt 600 ]; do
    id=$(xwininfo -root -tree 2>/dev/null | awk '/"Merrow"/ {print $1; exit}')
    if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q "Width: 1440" &&
       xwininfo -id "$id" 2>/dev/null | grep -q "Height: 900" &&
       xprop -id "$id" WM_NORMAL_HINTS 2>/dev/null | grep -q "minimum size: 990 by 690"; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { pid=""; fail "merrow ended before its window was mapped"; }
    sleep 0.1
    i=$((i + 1))
  done
  [ -n "$id" ] || fail "no window titled Merrow"
  xwininfo -id "$id" | grep -q "Width: 1440" || fail "width is not 1440"
  xwininfo -id "$id" | grep -q "Height: 900" || fail "height is not 900"
  xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: 990 by 690" || fail "no 990 x 690 minimum"
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# With a file (a missing one: the window still opens and says so inside).
"$exe" "$4" &
pid=$!
check_window
sleep 8  # the first frames (font atlas, software GL) settle and the failed import's notice fades and expires (5 s)
a=$(cpu_ticks $pid); sleep 10; b=$(cpu_ticks $pid)
# 1 % of a core over 10 s is 10 ticks at 100 Hz.
[ $((b - a)) -le $(( $(getconf CLK_TCK) / 10 )) ] || fail "idle window used $((b - a)) ticks in 10 s"
kill -TERM $pid
code=0; wait $pid || code=$?
[ $code -eq 0 ] || fail "SIGTERM ended with $code"
settings=$(find "$scratch" -name settings.json | head -1)
[ -n "$settings" ] || fail "no settings.json"
for key in merrow.appearance merrow.accent merrow.recent; do
  grep -q "\"$key\"" "$settings" || fail "settings.json lacks $key"
done

# Without a file.
"$exe" &
pid=$!
check_window
kill -TERM $pid
code=0; wait $pid || code=$?
[ $code -eq 0 ] || fail "SIGTERM ended with $code"
echo "window_check: passed"

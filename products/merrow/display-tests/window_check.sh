#!/bin/sh
# The real window under the Xvfb fixture: "merrow FILE" and "merrow" map a window titled
# "Merrow" at 1440 x 900 with a 990 x 690 minimum; it idles without using the CPU; SIGTERM
# ends a clean session with the signal's status (143) and leaves settings.json with its three keys.
# Usage: window_check.sh <merrow> <xvfb state dir> <scratch dir> <fixture.wav>
set -eu
exe=$1
display=$(cat "$2/display")
scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
export DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1
export XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
pid=""
check_name=window_check
. "$(dirname "$0")/window_probe.sh"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# With a file (a missing one: the window still opens and says so inside).
"$exe" "$4" &
pid=$!
check_window
# The first frames (font atlas, software GL) settle and the failed import's notice fades and
# expires (5 s after it shows): past that, wait until two seconds pass almost idle, however
# long a busy machine takes.
sleep 8
settle_deadline=$(( $(date +%s) + 180 ))
while :; do
  a=$(cpu_ticks $pid); sleep 2; b=$(cpu_ticks $pid)
  [ $((b - a)) -le $(( $(getconf CLK_TCK) / 50 )) ] && break
  [ "$(date +%s)" -lt $settle_deadline ] || fail "the window never settled: $((b - a)) ticks in 2 s"
done
a=$(cpu_ticks $pid); sleep 10; b=$(cpu_ticks $pid)
# 1 % of a core over 10 s is 10 ticks at 100 Hz.
[ $((b - a)) -le $(( $(getconf CLK_TCK) / 10 )) ] || fail "idle window used $((b - a)) ticks in 10 s"
kill -TERM $pid
code=0; wait $pid || code=$?
[ $code -eq 143 ] || fail "SIGTERM ended with $code, not 143"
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
[ $code -eq 143 ] || fail "SIGTERM ended with $code, not 143"
echo "window_check: passed"

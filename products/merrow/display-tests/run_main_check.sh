#!/bin/sh
# `make run`'s script on a built tree: with a display it starts the window (mapped as the
# window check wants it, SIGTERM ends it with the signal's status, 143); without one it runs the acceptance run into
# ./out/<timestamp> of the folder it runs in and prints where.
# Usage: run_main_check.sh <source dir> <build dir> <xvfb state dir> <scratch dir>
set -eu
src=$1
build=$2
display=$(cat "$3/display")
scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch/cwd"
export DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1
export XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
pid=""
check_name=run_main_check
. "$(dirname "$0")/window_probe.sh"
cd "$scratch/cwd"

# With a display: the window (run-main.sh execs merrow, so the pid is the window's).
"$src/scripts/run-main.sh" "$build" &
pid=$!
check_window
kill -TERM $pid
code=0; wait $pid || code=$?
pid=""
[ $code -eq 143 ] || fail "SIGTERM ended the window with $code, not 143"

# Without one: the acceptance run as before.
log="$scratch/headless.log"
code=0
env -u DISPLAY -u WAYLAND_DISPLAY "$src/scripts/run-main.sh" "$build" >"$log" 2>&1 || code=$?
[ $code -eq 0 ] || { cat "$log" >&2; fail "the headless run ended with $code"; }
out=$(sed -n 's/^acceptance run: files in //p' "$log")
[ -n "$out" ] || { cat "$log" >&2; fail "the headless run did not say where its files are"; }
[ -f "$out/report.json" ] || fail "no report.json in $out"
echo "run_main_check: passed"

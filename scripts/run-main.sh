#!/usr/bin/env bash
# The program's main job for `make run`. Without a display (no DISPLAY or WAYLAND_DISPLAY):
# the headless acceptance run on the built-in demo take into a fresh ./out/<timestamp>,
# printing its report. With one: the desktop window.
set -euo pipefail
build=${1:-build/release}
# Absolute from here on: the resources path below is taken from it.
case $build in /*) ;; *) build="$PWD/$build" ;; esac
exe="$build/products/merrow/merrow"
if [ ! -x "$exe" ]; then
  echo "merrow: $exe is not built" >&2
  exit 1
fi
# A release build looks for ONNX Runtime in its installation; here that is the build's copy.
# Both the window's analysis and the headless run need it.
export MERROW_RESOURCES="${MERROW_RESOURCES:-$build/resources}"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # The window on the demo take; a window that cannot open says why and exits 1.
  exec "$exe"
fi
out="./out/$(date -u +%Y%m%d-%H%M%S-%N)"
"$exe" --acceptance-smoke --output-dir "$out"
echo "acceptance run: files in $out"

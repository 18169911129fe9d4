#!/usr/bin/env bash
# The program's main job for `make run`. Without a display (no DISPLAY or WAYLAND_DISPLAY):
# the headless acceptance run on the built-in demo take into a fresh ./out/<timestamp>,
# printing its report. With one: the desktop window.
set -euo pipefail
build=${1:-build/release}
case $build in /*) ;; *) build="$PWD/$build" ;; esac
# The build tree is laid out as an installation: bin/merrow finds ONNX Runtime in lib/merrow
# and its companion in lib/tessarynth/plugins by itself.
exe="$build/bin/merrow"
if [ ! -x "$exe" ]; then
  echo "merrow: $exe is not built" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # The window on the demo take; a window that cannot open says why and exits 1.
  exec "$exe"
fi
out="./out/$(date -u +%Y%m%d-%H%M%S-%N)"
"$exe" --acceptance-smoke --output-dir "$out"
echo "acceptance run: files in $out"

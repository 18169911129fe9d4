#!/usr/bin/env bash
# The program's main job for `make run`: the headless acceptance run on the demo
# take into ./out once it exists; until then, say so plainly.
set -euo pipefail
build=${1:-build/release}
exe="$build/products/merrow/merrow"
if [ ! -x "$exe" ]; then
  echo "merrow: nothing runnable is built yet (the libraries and their tests exist; the program and its acceptance run do not)." >&2
  exit 1
fi
mkdir -p out
exec "$exe" --acceptance-smoke --output-dir out

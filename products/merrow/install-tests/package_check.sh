#!/bin/sh
# `make package`'s two steps on a built tree: the .deb, then its check from a scratch root.
# Usage: package_check.sh <source dir> <build dir> <scratch dir>
set -eu
src=$1
build=$2
scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
deb=$("$src/scripts/make-deb.sh" "$build" "$scratch/out")
"$src/scripts/check-deb.sh" "$deb" "$scratch/check"

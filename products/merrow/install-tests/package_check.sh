#!/bin/sh
# `make package` from the root of a scratch copy of the project whose build/release is the
# given tree, as the README writes it (build/package relative to the root): the .deb, its
# check from a scratch root, then lintian, which must report no error and no warning.
# Usage: package_check.sh <source dir> <build dir> <scratch dir>
set -eu
src=$1
build=$2
scratch=$3
fail() { echo "package_check: $*" >&2; exit 1; }
. "$(dirname "$0")/scratch_clone.sh"
rm -rf "$scratch" && mkdir -p "$scratch"
clone="$scratch/clone"
scratch_clone "$src" "$build" "$clone"
# The set-up and the build are the tree's own business here: only the packaging runs.
make -C "$clone" -o setup -o build-release package >"$scratch/package.log" 2>&1 ||
  { cat "$scratch/package.log" >&2; fail "make package failed"; }
deb=$(sed -n 's/^package: //p' "$scratch/package.log")
case $deb in "$clone"/build/package/merrow_*.deb) ;; *) cat "$scratch/package.log" >&2; fail "make package named no build/package/*.deb" ;; esac
[ -f "$deb" ] || fail "no $deb"
if ! command -v lintian >/dev/null 2>&1; then
  echo "package_check: lintian is missing (scripts/setup.sh installs it)"
  exit 77
fi
# Tags of severity error and warning (E: and W:); overrides are in the package itself.
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian refused $deb"; }
echo "package_check: $deb passed, lintian: $(grep -c . "$scratch/lintian.log" || true) lines of notes"

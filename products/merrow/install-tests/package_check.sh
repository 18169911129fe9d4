#!/bin/sh
# `make package` from the root of a scratch copy of the project whose build/release is the
# given tree, as the README writes it (build/package relative to the root): the .deb, its
# check from a scratch root, then lintian, which must report no tag at all, and at its most
# detailed (-I --pedantic) no hardening tag and no unneeded section.
# Usage: package_check.sh <source dir> <build dir> <scratch dir>
set -eu
src=$1
build=$2
scratch=$3
fail() { echo "package_check: $*" >&2; exit 1; }
. "$(dirname "$0")/scratch_clone.sh"
rm -rf "$scratch" && mkdir -p "$scratch/tmp"
# Lintian and the packaging leave their temporary files here, not in the shared /tmp.
export TMPDIR="$scratch/tmp"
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
# No tag at lintian's own level (overrides are in the package itself), and none of the
# hardening tags at its most detailed.
lintian "$deb" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log" >&2; fail "lintian failed on $deb"; }
# Tags are the lines "X: package ..."; lintian may also say that it runs as root.
! grep -E '^[A-Z]: ' "$scratch/lintian.log" >/dev/null || { cat "$scratch/lintian.log" >&2; fail "lintian reported tags for $deb"; }
lintian -I --pedantic "$deb" >"$scratch/lintian-pedantic.log" 2>&1 ||
  { cat "$scratch/lintian-pedantic.log" >&2; fail "lintian -I --pedantic failed on $deb"; }
if grep -E '(hardening-|binary-has-unneeded-section)' "$scratch/lintian-pedantic.log" >&2; then
  fail "lintian -I --pedantic reported the tags above for $deb"
fi
echo "package_check: $deb passed, lintian -I --pedantic: $(grep -c . "$scratch/lintian-pedantic.log" || true) lines of notes"

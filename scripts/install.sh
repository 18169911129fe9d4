#!/usr/bin/env bash
# Installs a built tree under DESTDIR/PREFIX as `cmake --install` does, stripped, and builds
# nothing: a tree that is not configured, not built or out of date is refused with what to
# run, so `sudo make install` never rebuilds the user's tree as root. The tree is only read;
# the one file the installation writes into it (CMake's install_manifest.txt) is given back
# to the tree's owner.
# Usage: install.sh <build dir> <prefix>   (DESTDIR from the environment)
set -euo pipefail
build=${1:?usage: install.sh <build dir> <prefix>}
prefix=${2:?usage: install.sh <build dir> <prefix>}
case $prefix in /*) ;; *) echo "install: PREFIX must be absolute: $prefix" >&2; exit 2 ;; esac
refuse() { echo "install: $build $1; run \`make build-release\` first (as yourself, not as root)" >&2; exit 1; }
[ -f "$build/build.ninja" ] && [ -f "$build/cmake_install.cmake" ] || refuse "is not configured"
[ -x "$build/bin/merrow" ] || refuse "is not built"
# A dry run reads the tree and writes nothing (no log, no regeneration): what it would do
# for the installed targets is what the tree lacks. It reads the tree's build.ninja through a
# file of its own, since a dry run that finds the manifest to regenerate (as CMake's check of
# globbed folders always asks) stops there; the manifest's own inputs are checked by their
# times instead (CMake's own files, ignored as always newer).
check=$(mktemp "${TMPDIR:-/tmp}/merrow-install-check-XXXXXX.ninja")
trap 'rm -f "$check"' EXIT
echo 'include build.ninja' >"$check"
plan=$(ninja -C "$build" -f "$check" -n merrow-installation 2>&1) || refuse "cannot be checked: $plan"
while read -r input; do
  case $input in */cmake.verify_globs | */VerifyGlobs.cmake) continue ;; /*) ;; *) input=$build/$input ;; esac
  if [ -f "$input" ] && [ "$input" -nt "$build/build.ninja" ]; then
    refuse "is out of date ($input changed since it was configured)"
  fi
done < <(ninja -C "$build" -f "$check" -t query build.ninja | sed -n 's/^    \(| \)\{0,1\}//p')
rm -f "$check"
steps=$(grep -E '^\[[0-9]+/[0-9]+\]' <<<"$plan" | grep -c -v -E 'Re-checking globbed directories|Re-running CMake' || true)
[ "$steps" = 0 ] || refuse "is out of date ($steps build steps to run)"

root="${DESTDIR:-}$prefix"
# `cmake --install` writes its list of files into the tree (install_manifest.txt); run as root,
# the file goes back to the tree's owner, so the user's next build can replace it.
manifest="$build/install_manifest.txt"
give_back_manifest() {
  if [ "$(id -u)" = 0 ] && [ -f "$manifest" ]; then chown --reference="$build" "$manifest"; fi
}
trap 'give_back_manifest' EXIT
# The folders this installation creates, so that uninstall.sh removes them again once they
# are empty and leaves alone those that were there before.
stage=$(mktemp -d "${TMPDIR:-/tmp}/merrow-install-XXXXXX")
trap 'rm -rf "$stage"; give_back_manifest' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
created=()
if [ -e "$root/lib/merrow/installed-folders" ]; then
  # Installed before: its record still names what the first installation created.
  mapfile -t created <"$root/lib/merrow/installed-folders"
fi
while IFS= read -r -d '' dir; do
  rel=${dir#"$stage$prefix"}
  [ -n "$rel" ] || continue
  [ -e "$root$rel" ] || created+=("$rel")
done < <(find "$stage$prefix" -type d -print0)
# The prefix itself counts when the installation makes it (a fresh DESTDIR or prefix).
p=$prefix
while [ "$p" != / ] && [ ! -e "${DESTDIR:-}$p" ]; do created+=("@$p"); p=$(dirname "$p"); done

for dir in /lib /lib/merrow; do [ -e "$root$dir" ] || created+=("$dir"); done

DESTDIR="${DESTDIR:-}" cmake --install "$build" --prefix "$prefix" --strip
mkdir -p "$root/lib/merrow"
printf '%s\n' "${created[@]}" | sort -u >"$root/lib/merrow/installed-folders"
chmod 0644 "$root/lib/merrow/installed-folders"

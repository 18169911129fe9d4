#!/usr/bin/env bash
# Removes what `make install` installed from a build into DESTDIR/PREFIX: the same
# installation is staged into a scratch folder to list its files, and each of them is removed
# from the prefix. Then every folder the installation created (install.sh records them in
# lib/merrow/installed-folders) goes once it is empty, and the program's own folders
# (lib/merrow, lib/tessarynth, share/doc/merrow) in any case; nothing the installation did not
# put there is touched. Straight in a live prefix (no DESTDIR) the desktop's caches are
# refreshed, or removed where they describe nothing any more.
# Usage: uninstall.sh <build dir> <prefix>   (DESTDIR from the environment, as for install)
set -euo pipefail
build=${1:?usage: uninstall.sh <build dir> <prefix>}
prefix=${2:?usage: uninstall.sh <build dir> <prefix>}
case $prefix in /*) ;; *) echo "uninstall: PREFIX must be absolute: $prefix" >&2; exit 2 ;; esac
if [ ! -f "$build/cmake_install.cmake" ]; then
  echo "uninstall: $build is not configured; configure it as it was installed from" >&2
  exit 1
fi
# What to remove is listed from the built tree, as it would be installed.
if [ ! -x "$build/bin/merrow" ]; then
  echo "uninstall: $build is not built, and what to remove is listed from it; run \`make build-release\`" \
       "first (as yourself, with the options it was installed from), then uninstall again" >&2
  exit 1
fi
root="${DESTDIR:-}$prefix"
stage=$(mktemp -d "${TMPDIR:-/tmp}/merrow-uninstall-XXXXXX")
manifest="$build/install_manifest.txt"
# Run as root, the list of files `cmake --install` writes into the tree goes back to its owner.
trap 'rm -rf "$stage"; if [ "$(id -u)" = 0 ] && [ -f "$manifest" ]; then chown --reference="$build" "$manifest"; fi' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null

record="$root/lib/merrow/installed-folders"
created=()
[ -f "$record" ] && mapfile -t created <"$record"

removed=0
while IFS= read -r -d '' entry; do
  target="$root${entry#"$stage$prefix"}"
  if [ -L "$target" ] || [ -f "$target" ]; then
    rm -f "$target"
    removed=$((removed + 1))
  fi
done < <(find "$stage$prefix" ! -type d -print0)
rm -f "$record"
# The caches go before the folders that held them.
if [ -z "${DESTDIR:-}" ]; then "$(dirname "$0")/refresh-desktop-caches.sh" "$prefix"; fi
# The program's own folders go whole once their files are gone; shared ones stay unless this
# installation created them and they are empty now. Deepest first.
own=()
while IFS= read -r -d '' dir; do
  rel=${dir#"$stage$prefix"}
  case $rel in
    /lib/merrow | /lib/merrow/* | /lib/tessarynth | /lib/tessarynth/* | /share/doc/merrow) own+=("$rel") ;;
  esac
done < <(find "$stage$prefix" -mindepth 1 -type d -print0)
folders=0
while IFS= read -r dir; do
  if [ -d "$dir" ] && [ ! -L "$dir" ] && rmdir "$dir" 2>/dev/null; then folders=$((folders + 1)); fi
done < <(printf '%s\n' "${own[@]}" "${created[@]}" | sort -u | while IFS= read -r rel; do
           case $rel in
             @/*) printf '%s\n' "${DESTDIR:-}${rel#@}" ;;
             /*) printf '%s\n' "$root$rel" ;;
           esac
         done | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f 2-)
echo "uninstall: removed $removed files and $folders folders from $root"

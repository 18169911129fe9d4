#!/usr/bin/env bash
# Removes what `make install` installed from a build into DESTDIR/PREFIX: the same
# installation is staged into a scratch folder to list its files, and each of them is removed
# from the prefix. Folders are removed only where they are the program's own (lib/merrow,
# lib/tessarynth, share/doc/merrow); nothing the installation did not put there is touched.
# Usage: uninstall.sh <build dir> <prefix>   (DESTDIR from the environment, as for install)
set -euo pipefail
build=${1:?usage: uninstall.sh <build dir> <prefix>}
prefix=${2:?usage: uninstall.sh <build dir> <prefix>}
case $prefix in /*) ;; *) echo "uninstall: PREFIX must be absolute: $prefix" >&2; exit 2 ;; esac
if [ ! -f "$build/cmake_install.cmake" ]; then
  echo "uninstall: $build is not configured; configure it as it was installed from" >&2
  exit 1
fi
root="${DESTDIR:-}$prefix"
stage=$(mktemp -d "${TMPDIR:-/tmp}/merrow-uninstall-XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null

removed=0
while IFS= read -r -d '' entry; do
  target="$root${entry#"$stage$prefix"}"
  if [ -L "$target" ] || [ -f "$target" ]; then
    rm -f "$target"
    removed=$((removed + 1))
  fi
done < <(find "$stage$prefix" ! -type d -print0)
# The program's own folders go whole once their files are gone; shared ones stay.
while IFS= read -r -d '' dir; do
  rel=${dir#"$stage$prefix"}
  case $rel in
    /lib/merrow | /lib/merrow/* | /lib/tessarynth | /lib/tessarynth/* | /share/doc/merrow) ;;
    *) continue ;;
  esac
  rmdir "$root$rel" 2>/dev/null || true
done < <(find "$stage$prefix" -mindepth 1 -depth -type d -print0)
echo "uninstall: removed $removed files from $root"
if [ -z "${DESTDIR:-}" ]; then "$(dirname "$0")/refresh-desktop-caches.sh" "$prefix"; fi

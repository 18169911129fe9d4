#!/usr/bin/env bash
# Builds the Debian package of an installation from a built tree: the tree is installed with
# prefix /usr into a staging root, its dependencies are derived by dpkg-shlibdeps from what
# the program, the companion module and ONNX Runtime link (and the libraries the program opens
# at run time), and dpkg-deb packs it with Debian's changelog and manual page, stripped.
# Usage: make-deb.sh <build dir> <out dir>   (prints the path of the .deb; both folders may be
#        relative to the folder it is run from)
#   DEB_COMPRESSION=xz (default) | gzip | none     passed to dpkg-deb -Z
#   DEB_MAINTAINER="Name <address>"                the package's Maintainer field
set -euo pipefail
build=$(cd "${1:?usage: make-deb.sh <build dir> <out dir>}" && pwd)
out=${2:?usage: make-deb.sh <build dir> <out dir>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
compression=${DEB_COMPRESSION:-xz}
maintainer=${DEB_MAINTAINER:-Ostrel Software <merrow@ostrel.com>}

program="$build/bin/merrow"
[ -x "$program" ] || { echo "make-deb: $program is not built" >&2; exit 1; }
upstream=$("$program" --version | awk '$1 == "merrow" { print $2 }')
[ -n "$upstream" ] || { echo "make-deb: $program --version gave no version" >&2; exit 1; }
# The package's version and its history: the newest entry of the Debian changelog, which
# must be of this program's version.
changelog="$here/../products/merrow/packaging/changelog.Debian"
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
[ "${version%-*}" = "$upstream" ] ||
  { echo "make-deb: $changelog is at $version, the program at $upstream" >&2; exit 1; }
arch=$(dpkg --print-architecture)

# Resolved now: the work below runs in other folders.
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.make-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >/dev/null
[ -f "$root/usr/lib/merrow/libonnxruntime.so.1.26.0" ] ||
  echo "make-deb: no ONNX Runtime in the build (run scripts/setup.sh); the package analyses with YIN only" >&2

# Debian's documentation folder: who made what the package carries, and their licences.
doc="$root/usr/share/doc/merrow"
mkdir -p "$doc"
gzip -9nc "$changelog" >"$doc/changelog.Debian.gz"
{
  echo "merrow and its companion VST3 effect Tessarynth: Ostrel Software."
  echo
  echo "The package also carries:"
  echo "- the SwiftF0 pitch model, embedded in usr/bin/merrow: Copyright (c) 2025 Lars Nieradzik,"
  echo "  MIT licence (swift-f0.LICENSE in this folder);"
  echo "- ONNX Runtime 1.26.0 (usr/lib/merrow), from the npm package onnxruntime-node:"
  echo "  Copyright (c) Microsoft Corporation, MIT licence (onnxruntime.LICENSE in this folder)."
  echo
  echo "Both under the MIT licence:"
  echo
  sed -n '/^Permission is hereby granted/,$p' "$doc/swift-f0.LICENSE"
} >"$doc/copyright"

# Dependencies: every ELF file the package ships, as Debian's own packages derive theirs.
mapfile -d '' elves < <(find "$root" -type f -print0 | while IFS= read -r -d '' f; do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then printf '%s\0' "$f"; fi
done)
mkdir -p "$work/src/debian"
printf 'Source: merrow\n\nPackage: merrow\nArchitecture: any\n' >"$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O -l"$root/usr/lib/merrow" "${elves[@]/#/-e}" 2>"$work/shlibdeps.log") ||
  { cat "$work/shlibdeps.log" >&2; exit 1; }
depends=${shlibs#shlibs:Depends=}
# Opened with dlopen, so no linker records them: the GL the window draws with (through SDL),
# and the keyboard libraries of the companion's editor window.
depends="$depends, libgl1, libxkbcommon0, libxkbcommon-x11-0"

# Lintian's objections, with their reasons: the package is built outside Debian's archive, so
# its first changelog entry closes no "intent to package" bug; and ONNX Runtime is shipped
# byte for byte as its build made it (the program accepts only that size and SHA-256), so its
# compiler notes stay.
overrides="$root/usr/share/lintian/overrides"
mkdir -p "$overrides"
printf '%s\n' "# Built and installed outside Debian's archive: no ITP bug exists to close." \
  'merrow: initial-upload-closes-no-bugs' \
  "# ONNX Runtime is pinned by its size and SHA-256: it is installed exactly as built." \
  'merrow: binary-has-unneeded-section .comment [usr/lib/merrow/libonnxruntime.so.1.26.0]' >"$overrides/merrow"

mkdir -p "$root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f 1)
cat >"$root/DEBIAN/control" <<TEXT
Package: merrow
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Recommends: fonts-noto-cjk, xdg-utils
Suggests: zenity
Section: sound
Priority: optional
Description: pitch editor for sung vocals, with the Tessarynth VST3 effect
 merrow imports a vocal take or opens a .merrow project, detects its pitch
 (SwiftF0, or YIN), splits it into notes and corrects pitch, timing, vibrato,
 drift, formant and level note by note; it plays the result and exports WAV,
 FLAC, MIDI and the project.
 .
 Tessarynth, its companion VST3 effect, is installed for other hosts too
 (/usr/lib/vst3).
TEXT
(cd "$root" && find usr -type f -print0 | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod go-w {} +
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb="$out/merrow_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Z"$compression" --build "$root" "$deb.part" >/dev/null
mv "$deb.part" "$deb"
echo "$deb"

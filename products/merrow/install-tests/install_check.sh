#!/bin/sh
# `make install` into a scratch DESTDIR with PREFIX=/usr lays out what the program looks for
# from its own path, the installed program runs, and uninstall.sh removes every file again.
# Usage: install_check.sh <source dir> <build dir> <scratch dir>
set -eu
src=$1
build=$2
scratch=$3
fail() { echo "install_check: $*" >&2; exit 1; }
rm -rf "$scratch" && mkdir -p "$scratch"
dest="$scratch/dest"
DESTDIR="$dest" cmake --install "$build" --prefix /usr >"$scratch/install.log"
root="$dest/usr"
for f in bin/merrow lib/tessarynth/plugins/Tessarynth.vst3/Contents/x86_64-linux/Tessarynth.so \
         lib/tessarynth/plugins/Tessarynth.vst3/Contents/Resources/build.json \
         lib/merrow/libonnxruntime.so.1.26.0 share/applications/com.ostrel.merrow.desktop \
         share/mime/packages/com.ostrel.merrow.xml share/doc/merrow/swift-f0.LICENSE; do
  [ -f "$root/$f" ] || fail "no $f in the installation"
done
for size in 16 24 32 48 64 128 256; do
  [ -f "$root/share/icons/hicolor/${size}x$size/apps/com.ostrel.merrow.png" ] || fail "no ${size}x$size icon"
done
# Other hosts find the same bundle through lib/vst3.
[ "$(readlink "$root/lib/vst3/Tessarynth.vst3")" = ../tessarynth/plugins/Tessarynth.vst3 ] ||
  fail "lib/vst3/Tessarynth.vst3 is not a relative link to the companion"
[ -f "$root/lib/vst3/Tessarynth.vst3/Contents/x86_64-linux/Tessarynth.so" ] || fail "lib/vst3's link leads nowhere"
cmp -s "$build/bin/merrow" "$root/bin/merrow" || fail "the installed program is not the built one"
"$root/bin/merrow" --version >/dev/null || fail "the installed program does not run"

# Something of the user's beside the installation stays.
mkdir -p "$root/lib/vst3/Other.vst3" "$root/share/applications"
touch "$root/share/applications/other.desktop"
DESTDIR="$dest" "$src/scripts/uninstall.sh" "$build" /usr >"$scratch/uninstall.log"
left=$(cd "$dest" && find . ! -type d | sort)
[ "$left" = "./usr/share/applications/other.desktop" ] || fail "uninstall left or took files: $left"
[ -d "$root/lib/vst3/Other.vst3" ] || fail "uninstall removed another plug-in's folder"
for d in lib/merrow lib/tessarynth share/doc/merrow; do
  [ ! -e "$root/$d" ] || fail "uninstall left $d"
done
echo "install_check: passed"

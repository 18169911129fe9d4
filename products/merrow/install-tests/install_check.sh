#!/bin/sh
# `make install` and `make uninstall`, run from the root of a scratch copy of the project whose
# build/release is the given tree:
# - into a fresh DESTDIR with PREFIX=/usr: the layout the program looks for from its own path,
#   the files the README lists, stripped, shared objects 0644; the installed program runs and
#   its companion keeps the identity the program recorded when stripped again; uninstall then
#   leaves DESTDIR as empty as it was, and once more beside a user's own files, which stay;
# - into a fresh PREFIX without DESTDIR (the desktop's caches refreshed, as `sudo make
#   install` does): uninstall leaves no folder behind, caches included;
# - run as root, the README's commands for a machine without sudo, as written, with no sudo
#   on the PATH (the set-up for real; the build, which the given tree stands for, only
#   reached; the installation into a DESTDIR given in the environment).
# Usage: install_check.sh <source dir> <build dir> <scratch dir>
set -eu
src=$1
build=$2
scratch=$3
fail() { echo "install_check: $*" >&2; exit 1; }
. "$(dirname "$0")/scratch_clone.sh"
rm -rf "$scratch" && mkdir -p "$scratch"
clone="$scratch/clone"
scratch_clone "$src" "$build" "$clone"
run_make() {
  log="$scratch/make-$1.log"
  make -C "$clone" "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "make $* failed"; }
}

dest="$scratch/dest"
run_make install DESTDIR="$dest" PREFIX=/usr
root="$dest/usr"
module=lib/tessarynth/plugins/Tessarynth.vst3/Contents/x86_64-linux/Tessarynth.so
for f in bin/merrow $module lib/tessarynth/plugins/Tessarynth.vst3/Contents/Resources/build.json \
         lib/merrow/libonnxruntime.so.1.26.0 share/applications/com.ostrel.merrow.desktop \
         share/mime/packages/com.ostrel.merrow.xml share/doc/merrow/swift-f0.LICENSE \
         share/doc/merrow/onnxruntime.LICENSE share/man/man1/merrow.1.gz; do
  [ -f "$root/$f" ] || fail "no $f in the installation"
done
for size in 16 24 32 48 64 128 256; do
  [ -f "$root/share/icons/hicolor/${size}x$size/apps/com.ostrel.merrow.png" ] || fail "no ${size}x$size icon"
done
# Other hosts find the same bundle through lib/vst3.
[ "$(readlink "$root/lib/vst3/Tessarynth.vst3")" = ../tessarynth/plugins/Tessarynth.vst3 ] ||
  fail "lib/vst3/Tessarynth.vst3 is not a relative link to the companion"
[ -f "$root/lib/vst3/Tessarynth.vst3/Contents/x86_64-linux/Tessarynth.so" ] || fail "lib/vst3's link leads nowhere"
for f in bin/merrow $module; do
  readelf -S "$root/$f" | grep -q '\.symtab' && fail "$f is not stripped"
done
for f in $module lib/merrow/libonnxruntime.so.1.26.0; do
  [ "$(stat -c %a "$root/$f")" = 644 ] || fail "$f has mode $(stat -c %a "$root/$f"), not 644"
done
cmp -s "$build/lib/merrow/libonnxruntime.so.1.26.0" "$root/lib/merrow/libonnxruntime.so.1.26.0" ||
  fail "ONNX Runtime was changed on the way (its digest is pinned)"
"$root/bin/merrow" --version >/dev/null || fail "the installed program does not run"
# The manual names the installation's own folders: those of the prefix it was installed under.
manual_names() { gzip -dc "$1/share/man/man1/merrow.1.gz" | grep -F -- "$2/lib/merrow/libonnxruntime.so.1.26.0" >/dev/null; }
manual_names "$root" /usr || fail "the manual installed under /usr does not name /usr/lib/merrow"
gzip -dc "$root/share/man/man1/merrow.1.gz" | grep -q '@PREFIX@' && fail "the installed manual still says @PREFIX@"
# Stripped at installation and stripped again as a distribution would: the module's loaded
# image is still the one the program recorded (the program's own measure of it).
strip --strip-unneeded --remove-section=.comment "$root/$module"
recorded=$("$build/products/merrow/merrow-companion-identity" "$build/$module")
installed=$("$build/products/merrow/merrow-companion-identity" "$root/$module")
[ "$recorded" = "$installed" ] || fail "the stripped companion is $installed, the program expects $recorded"

run_make uninstall DESTDIR="$dest" PREFIX=/usr
left=$(cd "$dest" && find . -mindepth 1)
[ -z "$left" ] || fail "uninstall left in a fresh DESTDIR: $left"

# Beside the user's own files, which stay with the folders holding them.
mkdir -p "$root/lib/vst3/Other.vst3" "$root/share/applications"
touch "$root/share/applications/other.desktop"
run_make install DESTDIR="$dest" PREFIX=/usr
run_make uninstall DESTDIR="$dest" PREFIX=/usr
left=$(cd "$dest" && find . ! -type d | sort)
[ "$left" = "./usr/share/applications/other.desktop" ] || fail "uninstall left or took files: $left"
[ -d "$root/lib/vst3/Other.vst3" ] || fail "uninstall removed another plug-in's folder"
for d in lib/merrow lib/tessarynth share/doc/merrow share/icons share/mime share/man bin; do
  [ ! -e "$root/$d" ] || fail "uninstall left $d"
done

# A prefix of its own, caches refreshed on install and on uninstall.
prefix="$scratch/prefix"
run_make install PREFIX="$prefix"
manual_names "$prefix" "$prefix" || fail "the manual installed under $prefix does not name $prefix/lib/merrow"
if command -v update-mime-database >/dev/null 2>&1; then
  [ -f "$prefix/share/mime/mime.cache" ] || fail "install did not refresh the MIME cache of $prefix"
fi
run_make uninstall PREFIX="$prefix"
[ ! -e "$prefix" ] || fail "uninstall left in a fresh prefix: $(cd "$prefix" && find . -mindepth 1 | sort | head -n 20)"

# The README's commands without sudo: the fenced blocks of the Install section from its line
# "Without `sudo`" to the next heading, every line as written, as root.
if [ "$(id -u)" != 0 ]; then
  echo "install_check: passed (not root: the README's commands for root were not run)"
  exit 0
fi
readme_lines=$(awk '/^## /{ in_install = ($0 == "## Install") } in_install && /^Without `sudo`/{ on = 1 }
  on && /^(## |### )/ { on = 0 } on && /^```/{ fence = !fence; next } on && fence' "$src/README.md")
[ -n "$readme_lines" ] || fail "the README's Install section has no commands for a machine without sudo"
case $readme_lines in *sudo*) fail "the README's commands without sudo name sudo: $readme_lines" ;; esac
# PATH as the machine's, without sudo; cmake's release presets stand for the build the given
# tree holds (building it again here would replace that tree) and are only recorded.
nosudo="$scratch/nosudo-bin"
mkdir -p "$nosudo"
real_cmake=$(command -v cmake)
old_ifs=$IFS; IFS=:
for dir in $PATH; do
  # A name an earlier folder gave is kept (ln refuses it and goes on with the others).
  if [ -d "$dir" ]; then find "$dir" -maxdepth 1 ! -type d ! -name sudo -perm -u+x -exec ln -s -t "$nosudo" {} + 2>/dev/null || true; fi
done
IFS=$old_ifs
rm -f "$nosudo/cmake"
presets="$scratch/release-presets.log"
cat >"$nosudo/cmake" <<SHIM
#!/bin/sh
case "\$*" in
  "--preset release" | "--build --preset release"*) echo "\$*" >>"$presets"; exit 0 ;;
esac
exec "$real_cmake" "\$@"
SHIM
chmod +x "$nosudo/cmake"
: >"$presets"
# The set-up's fetched files are the project's; a clone of this machine has them already.
[ ! -e "$src/.deps" ] || ln -s "$src/.deps" "$clone/.deps"
stage="$scratch/as-root"
rm -rf "$stage"
while IFS= read -r line; do
  command=${line%%#*}
  [ -n "$(echo "$command" | tr -d ' ')" ] || continue
  log="$scratch/as-root.log"
  (cd "$clone" && env PATH="$nosudo" DESTDIR="$stage" sh -c "$command") >"$log" 2>&1 ||
    { cat "$log" >&2; fail "as root without sudo, \`$command\` failed"; }
  if grep -qi 'sudo' "$log"; then cat "$log" >&2; fail "as root without sudo, \`$command\` spoke of sudo"; fi
done  <<LINES
$readme_lines
LINES
grep -qx -- '--build --preset release -j [0-9]*' "$presets" || fail "make build-release did not reach the build as root"
[ -x "$stage/usr/local/bin/merrow" ] || fail "the README's commands as root installed no $stage/usr/local/bin/merrow"
"$stage/usr/local/bin/merrow" --version >/dev/null || fail "the program installed as root does not run"
(cd "$clone" && DESTDIR="$stage" make uninstall >"$scratch/as-root-uninstall.log" 2>&1) ||
  { cat "$scratch/as-root-uninstall.log" >&2; fail "make uninstall after the README's commands as root failed"; }
echo "install_check: passed"

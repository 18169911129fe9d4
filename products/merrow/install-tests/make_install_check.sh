#!/bin/sh
# `make install` installs what is built and builds nothing: on a small CMake tree standing for
# build/release it refuses a tree that is not configured, not built or out of date (a changed
# source, a changed CMakeLists.txt), leaving every file of the tree as it was, and installs
# a tree that is up to date; `make uninstall` refuses a tree that is not built the same way.
# Usage: make_install_check.sh <source dir> <scratch dir>
set -eu
src=$1
scratch=$2
fail() { echo "make_install_check: $*" >&2; exit 1; }
. "$(dirname "$0")/scratch_clone.sh"
clone="$scratch/clone"
rm -rf "$scratch" && mkdir -p "$scratch/tiny"
scratch_clone "$src" "" "$clone"
tiny="$scratch/tiny"
cat >"$tiny/CMakeLists.txt" <<'TEXT'
cmake_minimum_required(VERSION 3.25)
project(tiny C)
# Globbed as the project's components are: CMake then checks the folders on every build.
file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*.c)
add_executable(merrow ${sources})
set_target_properties(merrow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_custom_target(merrow-installation ALL)
add_dependencies(merrow-installation merrow)
install(TARGETS merrow DESTINATION bin)
TEXT
echo 'int main(void) { return 0; }' >"$tiny/main.c"
build="$clone/build/release"
dest="$scratch/dest"

# The tree's files with their times and sizes.
snapshot() { (cd "$build" && find . -printf '%p %T@ %s\n' | sort); }
refused() {
  out="$scratch/refused.log"
  if make -C "$clone" install DESTDIR="$dest" PREFIX=/usr >"$out" 2>&1; then
    cat "$out" >&2; fail "make install installed $1"
  fi
  grep -q "$2" "$out" || { cat "$out" >&2; fail "make install did not say '$2' for $1"; }
  grep -q 'make build-release' "$out" || { cat "$out" >&2; fail "make install did not say what to run for $1"; }
  [ ! -e "$dest" ] || fail "make install wrote into DESTDIR for $1"
}

refused "a missing tree" "is not configured"
cmake -S "$tiny" -B "$build" -G Ninja >/dev/null
refused "a tree that is not built" "is not built"
# Uninstall lists what to remove from the built tree: unbuilt, it says so, not CMake.
if make -C "$clone" uninstall DESTDIR="$dest" PREFIX=/usr >"$scratch/uninstall.log" 2>&1; then
  cat "$scratch/uninstall.log" >&2; fail "make uninstall ran from a tree that is not built"
fi
grep -q 'is not built' "$scratch/uninstall.log" && grep -q 'make build-release' "$scratch/uninstall.log" &&
  ! grep -q 'file INSTALL' "$scratch/uninstall.log" ||
  { cat "$scratch/uninstall.log" >&2; fail "make uninstall did not say the tree is not built"; }
cmake --build "$build" >/dev/null
before=$(snapshot)
touch "$tiny/main.c"
refused "a changed source" "is out of date"
[ "$(snapshot)" = "$before" ] || fail "make install touched the tree of a changed source"
cmake --build "$build" >/dev/null
before=$(snapshot)
touch "$tiny/CMakeLists.txt"
refused "a changed CMakeLists.txt" "is out of date"
[ "$(snapshot)" = "$before" ] || fail "make install touched the tree of a changed CMakeLists.txt"
cmake --build "$build" >/dev/null

make -C "$clone" install DESTDIR="$dest" PREFIX=/usr >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "make install refused a built tree"; }
[ -x "$dest/usr/bin/merrow" ] || fail "make install did not install bin/merrow"
echo "make_install_check: passed"

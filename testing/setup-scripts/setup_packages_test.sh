#!/usr/bin/env bash
# scripts/setup.sh's package check, on a copy of the scripts with a small package list and a
# dpkg database of its own (DPKG_ADMINDIR), run as an ordinary user whose PATH has no sudo:
# - packages installed, held, or with triggers pending or awaited count as installed, and
#   with nothing missing the set-up ends without asking for root;
# - half-configured, removed (config-files) and unknown packages are missing: the set-up
#   names them, says that it needs root or sudo, and stops before running anything it lacks.
# Usage: setup_packages_test.sh <source dir>
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# A project root with the set-up script, its helpers and the fetched artefacts' marks, so
# that nothing is fetched.
project="$work/project"
mkdir -p "$project/scripts" "$project/.deps/npm" "$project/.deps/onnxruntime/include" "$project/.deps/imgui-1.90.1"
cp "$src/scripts/setup.sh" "$src/scripts/debian-mirror.sh" "$project/scripts/"
: >"$project/scripts/npm-artifacts.txt"
touch "$project/.deps/onnxruntime/include/onnxruntime_c_api.h" "$project/.deps/imgui-1.90.1/imgui.h"

admin="$work/dpkg"
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/available"
package() {  # package <name> <status> [extra field]
  printf 'Package: %s\nStatus: %s\nMaintainer: Test <test@example.org>\nVersion: 1\nArchitecture: amd64\nDescription: test\n' "$1" "$2"
  [ -z "${3:-}" ] || printf '%s\n' "$3"
  printf '\n'
}
{
  package plain "install ok installed"
  package held "hold ok installed"
  package pending "install ok triggers-pending" "Triggers-Pending: /usr/share/pending"
  package awaited "install ok triggers-awaited" "Triggers-Awaited: pending"
  package broken "install ok half-configured"
  package removed "deinstall ok config-files"
} >"$admin/status"

# PATH as the machine's, without sudo.
bin="$work/bin"
mkdir -p "$bin"
IFS=: read -r -a dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  # A name an earlier folder gave is kept (ln refuses it and goes on with the others).
  [ -d "$dir" ] && find "$dir" -maxdepth 1 ! -type d ! -name sudo -perm -u+x -exec ln -s -t "$bin" {} + 2>/dev/null
done
rm -f "$bin/sudo"
chmod -R a+rX "$work"

# run_setup <list...>: the set-up over that package list as an ordinary user; sets out, status.
run_setup() {
  printf '%s\n' "# the list" "$@" >"$project/scripts/debian-packages.txt"
  local as_user=()
  if [ "$(id -u)" = 0 ]; then as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
  out=$(cd "$work" && env -i HOME="$work" PATH="$bin" DPKG_ADMINDIR="$admin" \
          "${as_user[@]}" bash "$project/scripts/setup.sh" 2>&1)
  status=$?
}

run_setup plain held pending awaited
[ "$status" = 0 ] && [ "$out" = "setup: done" ] ||
  fail "installed, held and trigger-waiting packages: status $status, said: $out"

run_setup plain pending broken removed unknown-package
[ "$status" = 1 ] || fail "missing packages without sudo: status $status, not 1"
grep -q '^setup: these Debian packages are missing: broken removed unknown-package$' <<<"$out" ||
  fail "missing packages not named as expected: $out"
grep -q 'needs root' <<<"$out" || fail "the set-up did not say that it needs root: $out"
grep -q 'sudo' <<<"$out" || fail "the set-up did not name sudo: $out"
grep -qi 'command not found\|line [0-9]' <<<"$out" && fail "the shell spoke instead of the set-up: $out"

[ "$failures" = 0 ] || exit 1
echo "setup_packages_test: passed"

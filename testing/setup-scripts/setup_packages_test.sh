#!/usr/bin/env bash
# scripts/setup.sh's package check, on a copy of the scripts with a small package list and a
# dpkg database of its own (DPKG_ADMINDIR), run as an ordinary user whose PATH has no sudo:
# - packages installed, held, or with triggers pending or awaited count as installed, and
#   with nothing missing the set-up ends without asking for root;
# - half-configured, removed (config-files) and unknown packages are missing: the set-up
#   names them, says that it needs root or sudo, and stops before running anything it lacks;
# - but a half-configured package counts as installed while another run holds dpkg's lock
#   (its configuration is under way);
# - apt's locks are waited for, with a line saying so, never failed on at once;
# - run as root in a clone owned by someone else, the set-up leaves no root-owned entry in it.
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
juce_mark=.deps/juce-7.0.5/modules/juce_audio_processors/juce_audio_processors.h
mkdir -p "$project/scripts" "$project/.deps/npm" "$project/.deps/onnxruntime/include" "$project/.deps/imgui-1.90.1" \
         "$project/$(dirname "$juce_mark")"
cp "$src/scripts/setup.sh" "$src/scripts/debian-mirror.sh" "$src/scripts/fetch-juce.sh" "$project/scripts/"
: >"$project/scripts/npm-artifacts.txt"
touch "$project/.deps/onnxruntime/include/onnxruntime_c_api.h" "$project/.deps/imgui-1.90.1/imgui.h" "$project/$juce_mark"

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

# apt's locks: `apt-get update` fails twice on the lists' lock, then runs; install is given a
# lock timeout. sudo and apt-get are stand-ins that log what they were asked.
shim="$work/shim"
mkdir -p "$shim"
cat >"$shim/sudo" <<'SHIM'
#!/bin/sh
exec "$@"
SHIM
cat >"$shim/apt-get" <<'SHIM'
#!/bin/sh
echo "apt-get $*" >>"$APT_LOG"
case " $* " in
  *" update "*)
    n=$(grep -c ' update ' "$APT_LOG")
    if [ "$n" -le 2 ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
      exit 100
    fi ;;
esac
exit 0
SHIM
chmod 755 "$shim/sudo" "$shim/apt-get"
# While another run holds dpkg's lock, a half-configured package is being configured.
lock_out="$work/lock.out"
: >"$admin/lock"
python3 -c '
import fcntl, sys, time
f = open(sys.argv[1], "r+"); fcntl.lockf(f, fcntl.LOCK_EX); print("locked", flush=True); time.sleep(60)
' "$admin/lock" >"$lock_out" 2>&1 &
holder=$!
for _ in $(seq 300); do grep -q locked "$lock_out" && break; sleep 0.1; done
# As the same user as the holder: a process that changed its user hides its open files.
printf '%s\n' plain broken >"$project/scripts/debian-packages.txt"
# apt-get is the stand-in: a set-up that counts the package missing must not reach the machine's.
out=$(cd "$work" && env -i HOME="$work" PATH="$shim:$bin" DPKG_ADMINDIR="$admin" APT_LOG=/dev/null MERROW_SETUP_LOCK_WAIT=0 \
        bash "$project/scripts/setup.sh" 2>&1)
status=$?
[ "$status" = 0 ] || fail "half-configured under a held dpkg lock: status $status, said: $out"
grep -q '^setup: broken is being configured by another apt or dpkg run; counting it as installed$' <<<"$out" ||
  fail "the set-up did not say why it counts the half-configured package: $out"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

as_nobody=()
if [ "$(id -u)" = 0 ]; then as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
apt_log="$work/apt.log"
: >"$apt_log"
chmod 666 "$apt_log"
printf '%s\n' plain unknown-package >"$project/scripts/debian-packages.txt"
out=$(cd "$work" && env -i HOME="$work" PATH="$shim:$bin" DPKG_ADMINDIR="$admin" APT_LOG="$apt_log" \
        MERROW_SETUP_LOCK_WAIT=120 "${as_nobody[@]}" bash "$project/scripts/setup.sh" 2>&1)
status=$?
[ "$status" = 0 ] || fail "apt's lists lock was not waited for: status $status, said: $out"
grep -q "waiting up to 120 s" <<<"$out" || fail "the set-up did not say what it waits for: $out"
[ "$(grep -c ' update ' "$apt_log")" = 3 ] || fail "apt-get update was not retried until its lock was free: $(cat "$apt_log")"
grep -q '^apt-get -o DPkg::Lock::Timeout=120 install .*unknown-package' "$apt_log" ||
  fail "apt-get install was not given a lock timeout: $(cat "$apt_log")"

# Root in a clone owned by someone else: the fetched artefacts (and one left by an earlier run
# as root) belong to the clone's owner. npm is a stand-in that packs one file.
if [ "$(id -u)" = 0 ]; then
  cat >"$shim/npm" <<'SHIM'
#!/bin/sh
mkdir -p package/lib && echo artefact >package/lib/x.so && tar -czf fake-1.0.0.tgz package && rm -rf package
SHIM
  chmod 755 "$shim/npm"
  rm "$shim/sudo"
  printf '%s\n' plain >"$project/scripts/debian-packages.txt"
  echo "fake@1.0.0 lib/x.so npm/fake/x.so" >"$project/scripts/npm-artifacts.txt"
  mkdir -p "$project/.deps/left"
  touch "$project/.deps/left/by-root"
  chown -R 65534:65534 "$project"
  chown -R root:root "$project/.deps/left"
  out=$(cd "$work" && env -i HOME=/root PATH="$shim:$bin" DPKG_ADMINDIR="$admin" \
          bash "$project/scripts/setup.sh" 2>&1)
  status=$?
  [ "$status" = 0 ] || fail "root set-up in another user's clone: status $status, said: $out"
  [ -f "$project/.deps/npm/fake/x.so" ] || fail "the root set-up fetched nothing: $out"
  owned=$(find "$project" -uid 0)
  [ -z "$owned" ] || fail "root set-up left root-owned entries in the clone: $owned"
else
  echo "setup_packages_test: not root, the root set-up case is not run"
fi

[ "$failures" = 0 ] || exit 1
echo "setup_packages_test: passed"

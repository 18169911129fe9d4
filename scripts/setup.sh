#!/usr/bin/env bash
# Installs what the build, tests and benchmarks need. Safe to run again: it only
# installs what is missing. Package lists live beside this script.
#
# Installing Debian packages needs root: run as root, or as a user with `sudo`. With
# nothing missing it needs neither, and the check is one dpkg-query over the whole list.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
deps="$root/.deps"

read_list() { sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$1" | grep -v '^$' || true; }

# Debian packages: one query for the whole list. A package whose triggers wait to run
# (another apt run is processing them) is installed; so is one held at its version, and one
# half-configured while another apt or dpkg run holds the package lock (its configuration is
# under way: dpkg marks a package so while it runs its triggers).
admindir=${DPKG_ADMINDIR:-/var/lib/dpkg}
# dpkg_busy: whether some process holds dpkg's lock or apt's front-end lock. The kernel's lock
# table names the lock file's device and inode; where it is not readable, a process that has
# the lock file open counts (dpkg and apt open it only to take the lock).
dpkg_busy() {
  local lock dev ino
  for lock in "$admindir/lock-frontend" "$admindir/lock"; do
    [ -e "$lock" ] || continue
    read -r dev ino < <(stat -L -c '%D %i' "$lock")
    if [ -r /proc/locks ] &&
       grep -q " $(printf '%02x:%02x' $((0x$dev >> 8 & 0xfff)) $((0x$dev & 0xff))):$ino " /proc/locks; then
      return 0
    fi
    if find /proc/[0-9]*/fd -maxdepth 1 -lname "$lock" -print -quit 2>/dev/null | grep -q .; then
      return 0
    fi
  done
  return 1
}
wanted=()
# Run again as the clone's owner after a root set-up installed the packages: fetch only.
[ -n "${MERROW_SETUP_FETCH_ONLY:-}" ] || mapfile -t wanted < <(read_list "$here/debian-packages.txt" | sort -u)
declare -A installed=()
busy=
if [ ${#wanted[@]} -gt 0 ]; then
  # Names dpkg has never heard of are missing too: dpkg-query says so on standard error and
  # exits with 1, which is not a failure of the check.
  while IFS=$'\t' read -r name arch_name state; do
    case $state in
      installed | triggers-pending | triggers-awaited) installed[$name]=1; installed[$arch_name]=1 ;;
      half-configured)
        [ -n "$busy" ] || { if dpkg_busy; then busy=yes; else busy=no; fi; }
        if [ "$busy" = yes ]; then
          echo "setup: $name is being configured by another apt or dpkg run; counting it as installed"
          installed[$name]=1; installed[$arch_name]=1
        fi ;;
    esac
  done < <(dpkg-query -W -f='${Package}\t${binary:Package}\t${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
fi
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done
# npm comes with the machine's Node.js; Debian's conflicts with it, so only add it when absent.
if [ -z "${MERROW_SETUP_FETCH_ONLY:-}" ] && [ -n "$(read_list "$here/npm-artifacts.txt")" ] &&
   ! command -v npm >/dev/null; then
  missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      {
        echo "setup: these Debian packages are missing: ${missing[*]}"
        echo "setup: installing them needs root, and this machine has no sudo. Run the set-up as root"
        echo "setup: once (\`su -c 'make setup'\` from the project folder, or apt-get install the packages"
        echo "setup: above), then run make again as yourself."
      } >&2
      exit 1
    fi
    as_root=(sudo)
    echo "setup: installing the missing Debian packages needs root: asking sudo"
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run (an unattended upgrade, another job) may hold the package system's locks:
  # wait for it rather than fail. apt waits for dpkg's lock itself; the package lists' lock
  # of `apt-get update` it does not wait for, so that one is retried here.
  lock_wait=${MERROW_SETUP_LOCK_WAIT:-600}
  if dpkg_busy; then
    echo "setup: another apt or dpkg run holds the package lock; waiting up to $lock_wait s for it to finish"
  fi
  deadline=$((SECONDS + lock_wait))
  told=
  while :; do
    if update_out=$("${as_root[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_wait" update -q </dev/null 2>&1); then
      printf '%s\n' "$update_out"
      break
    fi
    if grep -q 'Could not get lock' <<<"$update_out" && [ "$SECONDS" -lt "$deadline" ]; then
      [ -n "$told" ] || echo "setup: another apt run holds the package lists' lock; waiting up to $lock_wait s for it to finish"
      told=1
      sleep 2
      continue
    fi
    printf '%s\n' "$update_out" >&2
    exit 100
  done
  "${as_root[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_wait" install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# Run as root in a clone that belongs to someone else (`su -c 'make setup'`, `sudo make`):
# the packages are the machine's, but what is fetched into the clone is written as the clone's
# owner, so that they can update, clean or delete it as themselves.
owner=$(stat -c %u "$root")
if [ "$(id -u)" = 0 ] && [ "$owner" != 0 ]; then
  group=$(stat -c %g "$root")
  # Left by an earlier set-up that fetched as root.
  if [ -d "$deps" ]; then find "$deps" -xdev -uid 0 -exec chown -h "$owner:$group" {} +; fi
  groups=(--clear-groups)
  home=
  if entry=$(getent passwd "$owner"); then
    groups=(--init-groups)
    home=$(cut -d: -f6 <<<"$entry")
  fi
  # npm keeps its cache under HOME: the owner's own, or one inside .deps.
  if [ -z "$home" ] || [ ! -d "$home" ] || [ "$(stat -c %u "$home")" != "$owner" ]; then
    home="$deps/.home"
    mkdir -p "$home"
    chown "$owner:$group" "$deps" "$home"
  fi
  echo "setup: fetching into the project folder as its owner (uid $owner)"
  exec setpriv --reuid="$owner" --regid="$group" "${groups[@]}" \
    env HOME="$home" MERROW_SETUP_FETCH_ONLY=1 bash "$here/setup.sh"
fi

# npm-registry artefacts, unpacked without running their install scripts.
mkdir -p "$deps/npm"
while read -r pkgspec inner dest; do
  [ -n "${dest:-}" ] || { echo "setup: bad line in npm-artifacts.txt: $pkgspec" >&2; exit 1; }
  target="$deps/$dest"
  [ -f "$target" ] && continue
  echo "setup: fetching $pkgspec"
  work=$(mktemp -d "$deps/npm/.fetch-XXXXXX")
  (cd "$work" && npm pack --silent --ignore-scripts "$pkgspec" >/dev/null </dev/null)
  tarball=$(ls "$work"/*.tgz)
  tar -xzf "$tarball" -C "$work" "package/$inner"
  mkdir -p "$(dirname "$target")"
  mv "$work/package/$inner" "$target.part"
  mv "$target.part" "$target"
  rm -rf "$work"
done < <(read_list "$here/npm-artifacts.txt")

# Inter Variable 4.001 as the program embeds it (font-core): decoded with Debian's fontTools,
# whose default table order gives exactly this file; its length and SHA-256 are checked here
# and again by the build.
inter="$deps/inter/InterVariable"
inter_embedded="$deps/inter/InterVariable-4.001.ttf"
inter_embedded_size=879708
inter_embedded_sha256=c5de106eb3ffd7790cde68809043884c14380ce0bdb6560e812b75e1981fc61c
if [ -f "$inter.woff2" ] && [ ! -f "$inter_embedded" ]; then
  work=$(mktemp -d "$deps/inter/.decode-XXXXXX")
  /usr/bin/python3 -m fontTools.ttLib.woff2 decompress -o "$work/InterVariable.ttf" "$inter.woff2" >/dev/null
  size=$(stat -c %s "$work/InterVariable.ttf")
  sum=$(sha256sum "$work/InterVariable.ttf" | cut -d ' ' -f 1)
  if [ "$size" != "$inter_embedded_size" ] || [ "$sum" != "$inter_embedded_sha256" ]; then
    echo "setup: decoded Inter Variable is $size bytes, SHA-256 $sum;" \
         "expected $inter_embedded_size bytes, $inter_embedded_sha256" >&2
    rm -rf "$work"
    exit 1
  fi
  mv "$work/InterVariable.ttf" "$inter_embedded"
  rm -rf "$work"
fi

# ONNX Runtime C API header: Debian 13's libonnxruntime-dev, header only. The one .deb is
# fetched through a private apt configuration (own source list, lists and cache under
# .deps/), so the machine's apt state never sees that release and nothing is installed.
ort_include="$deps/onnxruntime/include"
if [ ! -f "$ort_include/onnxruntime_c_api.h" ]; then
  echo "setup: fetching the ONNX Runtime C API header (libonnxruntime-dev of trixie)"
  # From the machine's own Debian mirror only: this script names no download address.
  if ! mirror=$("$here/debian-mirror.sh" /etc/apt); then
    echo "setup: no Debian mirror is configured in /etc/apt/sources.list or /etc/apt/sources.list.d;" \
         "configure one to fetch the ONNX Runtime header" >&2
    exit 1
  fi
  apt_dir="$deps/apt-trixie"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/fetch"
  echo "deb $mirror trixie main" >"$apt_dir/sources.list"
  apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o "Dir::Cache::Archives=$apt_dir/cache/archives" -o APT::Sandbox::User=root)
  apt-get "${apt_private[@]}" -q update </dev/null
  (cd "$apt_dir/fetch" && apt-get "${apt_private[@]}" -q download libonnxruntime-dev </dev/null)
  dpkg -x "$apt_dir"/fetch/libonnxruntime-dev_*.deb "$apt_dir/unpacked"
  header=$(find "$apt_dir/unpacked" -name onnxruntime_c_api.h -print -quit)
  [ -n "$header" ] || { echo "setup: libonnxruntime-dev holds no onnxruntime_c_api.h" >&2; exit 1; }
  # Keep the header and the local headers it includes (in 1.21 there are none).
  mkdir -p "$ort_include.part"
  queue=("$(basename "$header")")
  while [ ${#queue[@]} -gt 0 ]; do
    name=${queue[0]}; queue=("${queue[@]:1}")
    [ -f "$ort_include.part/$name" ] && continue
    cp "$(dirname "$header")/$name" "$ort_include.part/$name"
    while read -r inc; do queue+=("$inc"); done < <(
      sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$ort_include.part/$name" |
        while read -r inc; do [ -f "$(dirname "$header")/$inc" ] && echo "$inc"; done)
  done
  rm -rf "$ort_include"
  mv "$ort_include.part" "$ort_include"
  rm -rf "$apt_dir"
fi

# Dear ImGui 1.90.1: the source of Debian 13's package `imgui`, fetched as source only
# through a private apt configuration like the header above and unpacked into .deps/; we
# build it ourselves with our own imconfig.h (cores/ui-core). Nothing of it is installed.
imgui_version=1.90.1
imgui_package_version=1.90.1+ds-1
imgui_dir="$deps/imgui-$imgui_version"
if [ ! -f "$imgui_dir/imgui.h" ]; then
  echo "setup: fetching the Dear ImGui $imgui_version source (imgui of trixie)"
  if ! mirror=$("$here/debian-mirror.sh" /etc/apt); then
    echo "setup: no Debian mirror is configured in /etc/apt/sources.list or /etc/apt/sources.list.d;" \
         "configure one to fetch the Dear ImGui source" >&2
    exit 1
  fi
  apt_dir="$deps/apt-trixie-src"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/fetch"
  echo "deb-src $mirror trixie main" >"$apt_dir/sources.list"
  apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o "Dir::Cache::Archives=$apt_dir/cache/archives" -o APT::Sandbox::User=root)
  apt-get "${apt_private[@]}" -q update </dev/null
  # apt prints a notice with the packaging's git address for every source it fetches; what it
  # says is kept in a log and shown only when the fetch fails.
  if ! (cd "$apt_dir/fetch" && apt-get "${apt_private[@]}" -q source --download-only \
          "imgui=$imgui_package_version" </dev/null >"$apt_dir/source.log" 2>&1); then
    cat "$apt_dir/source.log" >&2
    echo "setup: apt-get source imgui=$imgui_package_version failed" >&2
    exit 1
  fi
  dsc=$(ls "$apt_dir"/fetch/imgui_"$imgui_version"*.dsc 2>/dev/null | head -n 1)
  [ -n "$dsc" ] || { echo "setup: trixie offers no imgui $imgui_version source" >&2; exit 1; }
  rm -rf "$imgui_dir.part"
  # apt checked the files against the archive's signed index; dpkg-source checks the
  # uploader's own signature on the .dsc with the Debian keyrings (debian-keyring) and stops
  # on a bad one.
  # --no-copy: the original tarball stays in the fetch folder, which goes below.
  dpkg-source --require-valid-signature --no-copy -x "$dsc" "$imgui_dir.part" >/dev/null
  [ -f "$imgui_dir.part/imgui.h" ] || { echo "setup: the imgui source holds no imgui.h" >&2; exit 1; }
  rm -rf "$imgui_dir"
  mv "$imgui_dir.part" "$imgui_dir"
  rm -rf "$apt_dir"
fi

"$here/fetch-juce.sh" "$deps"

echo "setup: done"

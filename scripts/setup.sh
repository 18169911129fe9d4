#!/usr/bin/env bash
# Installs what the build, tests and benchmarks need. Safe to run again: it only
# installs what is missing. Package lists live beside this script.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
deps="$root/.deps"

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

read_list() { sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$1" | grep -v '^$' || true; }

# Debian packages.
missing=()
while read -r pkg; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < <(read_list "$here/debian-packages.txt")
# npm comes with the machine's Node.js; Debian's conflicts with it, so only add it when absent.
if [ -n "$(read_list "$here/npm-artifacts.txt")" ] && ! command -v npm >/dev/null; then
  missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q </dev/null
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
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

echo "setup: done"

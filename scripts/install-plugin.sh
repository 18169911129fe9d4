#!/bin/sh
# Installs a built Tessarynth.vst3 bundle into $HOME/.vst3, the folder Linux hosts scan first.
# The bundle is copied whole into a temporary folder beside the target and then renamed into
# place, so a host scanning meanwhile sees the old bundle or the new one, never a half copy.
# Usage: scripts/install-plugin.sh <path/to/Tessarynth.vst3>
set -eu
bundle=${1:?usage: install-plugin.sh <path/to/Tessarynth.vst3>}
module="$bundle/Contents/x86_64-linux/Tessarynth.so"
if [ ! -f "$module" ]; then
  echo "install-plugin: no module at $module (build it first)" >&2
  exit 1
fi
: "${HOME:?install-plugin: HOME is not set}"
dest_dir="$HOME/.vst3"
dest="$dest_dir/Tessarynth.vst3"
mkdir -p "$dest_dir"
staging=$(mktemp -d "$dest_dir/.Tessarynth.vst3.new-XXXXXX")
old=""
cleanup() {
  rm -rf "$staging"
  [ -z "$old" ] || rm -rf "$old"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
cp -R "$bundle/." "$staging/"
chmod 755 "$staging"
sync -f "$staging" 2>/dev/null || true
if [ -e "$dest" ] || [ -L "$dest" ]; then
  # rename(2) cannot replace a folder that still has content: swap the two in one step where
  # the kernel offers it, else move the old copy aside first (the new one is complete either way).
  if command -v python3 >/dev/null 2>&1 && python3 - "$staging" "$dest" <<'PY'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
f = getattr(libc, "renameat2", None)
if f is None or f(AT_FDCWD, os.fsencode(sys.argv[1]), AT_FDCWD, os.fsencode(sys.argv[2]), RENAME_EXCHANGE) != 0:
    sys.exit(1)
PY
  then
    old=$staging  # the swap left the previous bundle in the staging folder
  else
    old=$(mktemp -d "$dest_dir/.Tessarynth.vst3.old-XXXXXX")
    rmdir "$old"
    mv -T "$dest" "$old"
    mv -T "$staging" "$dest"
  fi
else
  mv -T "$staging" "$dest"
fi
echo "install-plugin: installed $dest"

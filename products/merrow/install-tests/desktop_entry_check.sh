#!/bin/sh
# The desktop entry passes desktop-file-validate, and with the MIME definition installed in a
# scratch XDG_DATA_HOME a .merrow file is merrow's type.
# Usage: desktop_entry_check.sh <desktop entry> <MIME definition> <scratch dir>
set -eu
entry=$1
mime=$2
scratch=$3
for tool in desktop-file-validate xdg-mime update-mime-database mimetype; do
  command -v $tool >/dev/null 2>&1 || { echo "desktop_entry_check: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
fail() { echo "desktop_entry_check: $*" >&2; exit 1; }

desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
grep -q '^MimeType=application/x-merrow;' "$entry" || fail "$entry does not claim application/x-merrow"

rm -rf "$scratch" && mkdir -p "$scratch/data/mime/packages" "$scratch/files"
printf 'PK\003\004' >"$scratch/files/song.merrow"
query() { env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION XDG_DATA_HOME="$scratch/data" xdg-mime query filetype "$1"; }
type=$(query "$scratch/files/song.merrow")
[ "$type" != application/x-merrow ] || fail "song.merrow is merrow's type before the definition is installed"
cp "$mime" "$scratch/data/mime/packages/"
XDG_DATA_HOME="$scratch/data" update-mime-database "$scratch/data/mime"
type=$(query "$scratch/files/song.merrow")
[ "$type" = application/x-merrow ] || fail "song.merrow is $type, not application/x-merrow"
echo "desktop_entry_check: passed"

#!/bin/sh
# Tells the desktop about the entry, MIME type and icons installed under (or removed from) a
# prefix: the caches of desktop entries, MIME types and hicolor icons. A cache left describing
# nothing (its last entry, type or icon gone, as after an uninstall from a prefix of its own)
# is removed with what the tool generated, so the prefix is as before the installation. A tool
# that is not installed is skipped; its cache is then rebuilt by the desktop when it next
# needs it.
# Usage: refresh-desktop-caches.sh <prefix>
set -u
share=${1:?usage: refresh-desktop-caches.sh <prefix>}/share
has() { [ -n "$(find "$1" -maxdepth "$2" -name "$3" \( -type f -o -type l \) -print -quit 2>/dev/null)" ]; }

if [ -d "$share/applications" ]; then
  if ! has "$share/applications" 1 '*.desktop'; then
    rm -f "$share/applications/mimeinfo.cache"
  elif command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$share/applications" || true
  fi
fi

if [ -d "$share/mime/packages" ]; then
  if ! has "$share/mime/packages" 1 '*.xml'; then
    # update-mime-database's output: everything in share/mime but the definitions.
    find "$share/mime" -mindepth 1 -maxdepth 1 ! -name packages -exec rm -rf {} +
  elif command -v update-mime-database >/dev/null 2>&1; then
    update-mime-database "$share/mime" || true
  fi
fi

hicolor=$share/icons/hicolor
if [ -f "$hicolor/index.theme" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t -f "$hicolor" || true
elif [ -f "$hicolor/icon-theme.cache" ] && ! has "$hicolor" 3 '*.png'; then
  rm -f "$hicolor/icon-theme.cache"
fi
exit 0

#!/bin/sh
# Tells the desktop about the entry, MIME type and icons installed under (or removed from) a
# prefix: the caches of desktop entries, MIME types and hicolor icons. A tool that is not
# installed is skipped; its cache is then rebuilt by the desktop when it next needs it.
# Usage: refresh-desktop-caches.sh <prefix>
set -u
share=${1:?usage: refresh-desktop-caches.sh <prefix>}/share
if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$share/applications" ]; then
  update-desktop-database -q "$share/applications" || true
fi
if command -v update-mime-database >/dev/null 2>&1 && [ -d "$share/mime/packages" ]; then
  update-mime-database "$share/mime" || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t -f "$share/icons/hicolor" || true
fi
exit 0

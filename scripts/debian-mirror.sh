#!/usr/bin/env bash
# Prints the Debian archive mirror this machine's apt sources name, so that the set-up
# fetches only from where the machine already fetches. Reads what apt reads:
# <apt dir>/sources.list and the *.list and *.sources files of <apt dir>/sources.list.d
# (a file named otherwise, say foo.list.disabled, is off), in the one-line form
# ("deb [options] URI suite components...") and the deb822 form ("URIs:" and friends,
# stanzas with "Enabled: no" left out). Comments are skipped.
#
# A Debian archive is a binary ("deb") source over HTTP(S) with the main component and a
# Debian release as suite; a vendor's repository seldom has all three. Of those, the
# first whose path ends in /debian wins, else the first. Nothing found: prints nothing
# and exits with status 1.
#
# Usage: debian-mirror.sh [apt dir]   (default /etc/apt)
set -euo pipefail

apt_dir=${1:-/etc/apt}

one_line_entries() {
  awk '
    { sub(/#.*/, "") }
    $1 != "deb" { next }
    {
      line = $0
      sub(/^[ \t]*deb[ \t]+/, "", line)
      if (substr(line, 1, 1) == "[") {
        close_at = index(line, "]")
        if (close_at == 0) next
        line = substr(line, close_at + 1)
      }
      gsub(/^[ \t]+|[ \t]+$/, "", line)
      n = split(line, f, /[ \t]+/)
      if (n < 2) next
      components = ""
      for (i = 3; i <= n; ++i) components = components (i > 3 ? " " : "") f[i]
      print f[1] "\t" f[2] "\t" components
    }
  ' "$1"
}

deb822_entries() {
  awk '
    function flush(   n, i, u) {
      if ((" " types " ") ~ / deb / && tolower(enabled) != "no") {
        n = split(uris, u, " ")
        for (i = 1; i <= n; ++i) print u[i] "\t" suites "\t" components
      }
      types = uris = suites = components = enabled = field = ""
    }
    function keep(name, value) {
      if (name == "types") types = types " " value
      else if (name == "uris") uris = uris " " value
      else if (name == "suites") suites = suites " " value
      else if (name == "components") components = components " " value
      else if (name == "enabled") enabled = value
    }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ {
      value = $0
      gsub(/[ \t]+/, " ", value)
      keep(field, value)
      next
    }
    {
      colon = index($0, ":")
      if (colon == 0) next
      field = tolower(substr($0, 1, colon - 1))
      value = substr($0, colon + 1)
      gsub(/[ \t]+/, " ", value)
      gsub(/^ | $/, "", value)
      keep(field, value)
    }
    END { flush() }
  ' "$1"
}

{
  [ -f "$apt_dir/sources.list" ] && one_line_entries "$apt_dir/sources.list"
  if [ -d "$apt_dir/sources.list.d" ]; then
    while IFS= read -r -d '' file; do
      case $file in
        *.list) one_line_entries "$file" ;;
        *.sources) deb822_entries "$file" ;;
      esac
    done < <(find "$apt_dir/sources.list.d" -maxdepth 1 \( -type f -o -type l \) \( -name '*.list' -o -name '*.sources' \) \
               -print0 | LC_ALL=C sort -z)
  fi
  true
} | awk -F '\t' '
  BEGIN {
    releases = "^(jessie|stretch|buster|bullseye|bookworm|trixie|forky|duke|sid|" \
               "oldoldstable|oldstable|stable|testing|unstable)$"
  }
  $1 !~ /^https?:/ { next }
  (" " $3 " ") !~ /[ ]main[ ]/ { next }
  {
    debian = 0
    n = split($2, suite, " ")
    for (i = 1; i <= n; ++i) if (suite[i] ~ releases) debian = 1
    if (!debian) next
    uri = $1
    sub(/\/+$/, "", uri)
    if (first == "") first = uri
    if (preferred == "" && uri ~ /\/debian$/) preferred = uri
  }
  END {
    found = preferred != "" ? preferred : first
    if (found == "") exit 1
    print found
  }
'

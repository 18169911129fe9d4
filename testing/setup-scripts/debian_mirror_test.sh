#!/usr/bin/env bash
# Cases for scripts/debian-mirror.sh: each builds a small apt folder and checks the mirror
# printed (or that none is found, with status 1).
# Usage: debian_mirror_test.sh <path to debian-mirror.sh>
set -uo pipefail

script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
case_dir=

# new_case <name>: a fresh apt folder; files are then written with `put`.
new_case() {
  name=$1
  case_dir="$work/$name"
  mkdir -p "$case_dir/sources.list.d"
}
put() { cat >"$case_dir/$1"; }

# expect <mirror or empty>: runs the script on the case's folder.
expect() {
  local want=$1 got status
  got=$("$script" "$case_dir" 2>&1)
  status=$?
  if [ -z "$want" ]; then
    if [ "$status" -ne 1 ] || [ -n "$got" ]; then
      echo "FAIL $name: expected no mirror (status 1), got status $status: '$got'"
      failures=$((failures + 1))
      return
    fi
  elif [ "$status" -ne 0 ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: expected '$want', got status $status: '$got'"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

new_case one-line-with-options-and-comments
put sources.list <<'X'
# deb https://commented.example/debian bookworm main
deb-src https://source.example/debian bookworm main
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] https://mirror.example/debian/ bookworm main contrib # the archive
deb https://mirror.example/debian-security bookworm-security main
X
expect https://mirror.example/debian

new_case one-line-in-a-parts-file-beside-a-disabled-one
put sources.list.d/aaa.list.disabled <<'X'
deb https://disabled.example/debian bookworm main
X
put sources.list.d/debian.list <<'X'
deb	https://mirror.example/debian	bookworm	main
X
expect https://mirror.example/debian

new_case sources-list-comes-first
put sources.list <<'X'
deb https://first.example/debian bookworm main
X
put sources.list.d/debian.list <<'X'
deb https://second.example/debian bookworm main
X
expect https://first.example/debian

new_case deb822-with-several-uris-on-one-line
put sources.list.d/debian.sources <<'X'
Types: deb
URIs: https://cache.example:3142/pub https://mirror.example/debian/
Suites: bookworm bookworm-updates
Components: main
X
expect https://mirror.example/debian

new_case deb822-first-of-several-debian-uris
put sources.list.d/debian.sources <<'X'
Types: deb deb-src
URIs: https://one.example/debian https://two.example/debian
Suites: bookworm
Components: main
X
expect https://one.example/debian

new_case deb822-disabled-stanza-comments-and-continuations
put sources.list.d/debian.sources <<'X'
# URIs: https://commented.example/debian
Types: deb
URIs: https://off.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: https://source.example/debian
Suites: bookworm
Components: main

types: deb
# a comment inside the stanza
uris:
 https://mirror.example/debian
suites: bookworm
components: main
signed-by:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----
X
expect https://mirror.example/debian

new_case deb822-security-stanza-before-the-archive
put sources.list.d/debian.sources <<'X'
Types: deb
URIs: https://mirror.example/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: https://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
X
expect https://mirror.example/debian

new_case an-archive-not-under-a-debian-path
put sources.list <<'X'
deb https://vendor.example/tools bookworm stable
deb https://mirror.example/pub/archive/ bookworm main
X
expect https://mirror.example/pub/archive

new_case vendor-repositories-only
put sources.list.d/docker.list <<'X'
deb [arch=amd64] https://vendor.example/linux/debian bookworm stable
X
put sources.list.d/node.sources <<'X'
Types: deb
URIs: https://node.example/node_20.x
Suites: nodistro
Components: main
X
expect ""

new_case only-comments-sources-and-non-http
put sources.list <<'X'
# deb https://commented.example/debian bookworm main
deb-src https://source.example/debian bookworm main
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
X
expect ""

new_case nothing-configured
rmdir "$case_dir/sources.list.d"
expect ""

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }

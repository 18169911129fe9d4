#!/usr/bin/env bash
# JUCE 7.0.5's module sources with the VST3 SDK's interface headers, for the tests' JUCE
# host: Debian 12's `juce-modules-source` and `juce-modules-source-data`, downloaded as
# .debs and unpacked into .deps/ (their declared dependencies pull in WebKit and GTK, which
# the host builds without, so nothing is installed). From the machine's own apt sources;
# when its package lists do not know the packages (never updated), from its Debian mirror
# through a private apt configuration, as the other fetches do. Safe to run again.
#
# Usage: fetch-juce.sh <.deps folder>
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deps=${1:?usage: fetch-juce.sh <.deps folder>}
version=7.0.5
package_version=7.0.5+ds-1
juce_dir="$deps/juce-$version"
[ -f "$juce_dir/modules/juce_audio_processors/juce_audio_processors.h" ] && exit 0

echo "setup: fetching the JUCE $version module sources (juce-modules-source of Debian 12)"
packages=("juce-modules-source=$package_version" "juce-modules-source-data=$package_version")
work="$deps/.juce-fetch"
rm -rf "$work"
mkdir -p "$work/debs"
# apt's sandbox user cannot write into a folder of ours: the download runs as the caller.
quiet_sandbox=(-o APT::Sandbox::User="$(id -un)")
if ! (cd "$work/debs" && apt-get "${quiet_sandbox[@]}" -q download "${packages[@]}" </dev/null >"$work/download.log" 2>&1); then
  if ! mirror=$("$here/debian-mirror.sh" /etc/apt); then
    cat "$work/download.log" >&2
    echo "setup: no Debian mirror is configured in /etc/apt/sources.list or /etc/apt/sources.list.d;" \
         "configure one to fetch the JUCE sources" >&2
    exit 1
  fi
  apt_dir="$work/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb $mirror bookworm main" >"$apt_dir/sources.list"
  apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o "Dir::Cache::Archives=$apt_dir/cache/archives" "${quiet_sandbox[@]}")
  apt-get "${apt_private[@]}" -q update </dev/null
  (cd "$work/debs" && apt-get "${apt_private[@]}" -q download "${packages[@]}" </dev/null)
fi
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/unpacked"; done
modules="$work/unpacked/usr/share/juce/modules"
[ -f "$modules/juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/funknown.h" ] || {
  echo "setup: the JUCE packages hold no VST3 SDK interface headers" >&2
  exit 1
}
rm -rf "$juce_dir.part"
mkdir -p "$juce_dir.part/licences"
mv "$modules" "$juce_dir.part/modules"
for p in juce-modules-source juce-modules-source-data; do
  cp "$work/unpacked/usr/share/doc/$p/copyright" "$juce_dir.part/licences/$p.copyright"
done
rm -rf "$juce_dir"
mv "$juce_dir.part" "$juce_dir"
rm -rf "$work"

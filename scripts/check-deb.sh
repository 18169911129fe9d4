#!/usr/bin/env bash
# Checks a merrow .deb as a user's machine would see it: its declared dependencies, then the
# package unpacked into a scratch root (dpkg -x) and run from there with a clean environment,
# so that only the root's own files can be found: `merrow --version`, and the acceptance run
# analysing with SwiftF0 (ONNX Runtime from the root's usr/lib/merrow).
# Usage: check-deb.sh <merrow_*.deb> [scratch dir]
set -euo pipefail
deb=${1:?usage: check-deb.sh <merrow_*.deb> [scratch dir]}
scratch=${2:-}
if [ -z "$scratch" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/merrow-deb-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
else
  rm -rf "$scratch" && mkdir -p "$scratch"
fi
fail() { echo "check-deb: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "$deb declares no dependencies"
for lib in libc6 libstdc++6 libsdl2-2.0-0 libasound2 libgl1 libxkbcommon0 libxkbcommon-x11-0; do
  grep -q "\b$lib\b" <<<"$depends" || fail "$deb does not depend on $lib: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/bin/merrow usr/lib/tessarynth/plugins/Tessarynth.vst3/Contents/x86_64-linux/Tessarynth.so \
         usr/lib/vst3/Tessarynth.vst3/Contents/x86_64-linux/Tessarynth.so \
         usr/lib/merrow/libonnxruntime.so.1.26.0 usr/share/applications/com.ostrel.merrow.desktop \
         usr/share/mime/packages/com.ostrel.merrow.xml usr/share/icons/hicolor/48x48/apps/com.ostrel.merrow.png \
         usr/share/doc/merrow/copyright usr/share/doc/merrow/changelog.Debian.gz \
         usr/share/doc/merrow/onnxruntime.LICENSE usr/share/man/man1/merrow.1.gz; do
  [ -e "$root/$f" ] || fail "the package holds no $f"
done
# The link for other hosts stays inside the installation wherever it is unpacked.
[ "$(readlink "$root/usr/lib/vst3/Tessarynth.vst3")" = ../tessarynth/plugins/Tessarynth.vst3 ] ||
  fail "usr/lib/vst3/Tessarynth.vst3 is not the relative link to the companion"

home="$scratch/home"
mkdir -p "$home"
run() {
  env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_CACHE_HOME="$home/.cache" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" "$root/usr/bin/merrow" "$@"
}
version=$(run --version)
package_version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "merrow ${package_version%-*}" ] || fail "merrow --version printed '$version' (package $package_version)"

out="$scratch/acceptance"
if ! run --acceptance-smoke --output-dir "$out" >"$scratch/report.txt" 2>"$scratch/stderr.txt"; then
  cat "$scratch/stderr.txt" >&2
  fail "the acceptance run failed"
fi
[ ! -s "$scratch/stderr.txt" ] || { cat "$scratch/stderr.txt" >&2; fail "the acceptance run did not analyse with SwiftF0"; }
for f in acceptance.merrow corrected.wav melody.mid report.json; do
  [ -s "$out/$f" ] || fail "the acceptance run wrote no $f"
done
grep -q '"detector":"swift-f0"' "$out/report.json" || fail "report.json names another detector: $(cat "$out/report.json")"
echo "check-deb: $(basename "$deb") passed (Depends: $depends)"

#!/usr/bin/env bash
# Regenerates the fuzz targets' seed corpora and dictionaries in fuzz/corpus/:
#   fuzz/corpus/<target>/      the seeds of one target (small files, committed)
#   fuzz/corpus/<target>.dict  its libFuzzer dictionary
# Everything is made here from our own code and tools: the MIDI, ZIP, bundle, JSON and state
# chunk seeds by fuzz-corpus-gen (built with the dev preset; our writers and the tests' byte
# builders), the audio seeds with sox, ffmpeg and flac from a sine they generate, the
# near-valid audio variants and the dictionaries by fuzz/corpus_gen/corpus_extras.py, tiny
# fonts cut from the Inter font the build embeds by Debian's fontTools (font_seeds.py), the
# URI, locale and template seeds from lists and our catalogues (text_seeds.py), ui-core
# scripts (ui_script_seeds.py) and the studio kit's screen curves (curve_seeds.py). Running
# it again gives the same files (with the same tool versions). The edit-batch target's seeds
# are written by hand and left alone.
# Usage: scripts/make-fuzz-corpus.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/fuzz/corpus"
# The engine tests' golden document, wherever they keep it.
golden=$(find "$root/engines/merrow-engine" -path '*/tests/*' -name project.json | head -n 1)
[ -n "$golden" ] || { echo "make-fuzz-corpus: the golden project.json is missing" >&2; exit 1; }
for tool in cmake sox ffmpeg flac python3; do
  command -v "$tool" >/dev/null || { echo "make-fuzz-corpus: $tool is not installed" >&2; exit 1; }
done
# Debian's fontTools and Brotli (scripts/setup.sh installs them), whatever python3 is first
# on the path.
/usr/bin/python3 -c 'import fontTools, brotli' 2>/dev/null ||
  { echo "make-fuzz-corpus: /usr/bin/python3 lacks python3-fonttools or python3-brotli" >&2; exit 1; }

cd "$root"
[ -f build/dev/build.ninja ] || cmake --preset dev >/dev/null
cmake --build --preset dev --target fuzz-corpus-gen -j "${JOBS:-4}"
# The Inter font the build embeds (font-core checks its length and SHA-256).
inter=$(sed -n 's/^FONT_CORE_INTER:FILEPATH=//p' build/dev/CMakeCache.txt)
[ -f "$inter" ] || { echo "make-fuzz-corpus: the Inter font is missing; run scripts/setup.sh" >&2; exit 1; }

targets=(codec-core-decode-fuzz midi-core-smf-fuzz project-core-zip-fuzz project-core-json-fuzz
         merrow-engine-bundle-open-fuzz merrow-engine-json-read-fuzz raster-kit-mesh-fuzz
         update-core-feed-fuzz update-core-prefs-fuzz update-core-semver-fuzz
         vst3-host-core-probe-reply-fuzz tessarynth-engine-json-read-fuzz tessarynth-state-chunk-fuzz
         font-core-font-bytes-fuzz portal-core-file-uri-fuzz velt-kit-texts-fuzz ui-core-script-fuzz
         velt-kit-child-events-fuzz velt-kit-surface-records-fuzz velt-kit-strip-planner-fuzz
         velt-kit-decimal-separator-fuzz velt-studio-kit-oled-curve-fuzz)
for t in "${targets[@]}"; do rm -rf "${out:?}/$t" "$out/$t.dict"; done
mkdir -p "$out"
build/dev/fuzz/fuzz-corpus-gen "$out" "$golden"

# Audio: 480 frames at 16 kHz of a 440 Hz sine (660 Hz on the right), in every container
# and codec the decoder takes; lossy ones a little longer so they hold a few frames.
audio="$out/codec-core-decode-fuzz"
mkdir -p "$audio"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sx() { sox -R -D "$@"; }  # no dither, repeatable: the same bytes on every run
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -i "$1" -map_metadata -1 -fflags +bitexact \
         -flags:a +bitexact "${@:2}"; }
sx -r 16000 -c 1 -n -b 16 "$work/mono.wav" synth 480s sine 440 vol 0.5
sx -r 16000 -c 2 -n -b 16 "$work/stereo.wav" synth 480s sine 440 sine 660 vol 0.5
sx -r 16000 -c 1 -n -b 16 "$work/long.wav" synth 2400s sine 440 vol 0.5

cp "$work/mono.wav" "$audio/pcm16-mono.wav"
cp "$work/stereo.wav" "$audio/pcm16-stereo.wav"
sx "$work/mono.wav" -b 8 "$audio/pcm8.wav"
sx "$work/mono.wav" -e a-law "$audio/alaw.wav"
sx "$work/mono.wav" -e u-law "$audio/mulaw.wav"
sx "$work/stereo.wav" -e ima-adpcm "$audio/ima-adpcm.wav"
sx "$work/mono.wav" -e ms-adpcm "$audio/ms-adpcm.wav"
ff "$work/stereo.wav" -c:a pcm_s24le "$audio/pcm24-extensible.wav"
ff "$work/mono.wav" -c:a pcm_s32le "$audio/pcm32-extensible.wav"
ff "$work/mono.wav" -c:a pcm_f32le "$audio/float32.wav"
ff "$work/mono.wav" -c:a pcm_f64le "$audio/float64.wav"
ff "$work/mono.wav" -c:a pcm_s16le -rf64 always "$audio/rf64.wav"
sx "$work/mono.wav" -t aiff "$audio/pcm16.aiff"
sx "$work/stereo.wav" -t aifc "$audio/pcm16.aifc"
ff "$work/mono.wav" -c:a pcm_s16le -f aiff "$audio/sowt.aifc"
ff "$work/mono.wav" -c:a pcm_s16be -f caf "$audio/pcm16.caf"
flac -s -f -5 --no-padding -o "$audio/flac16.flac" "$work/mono.wav"
flac -s -f -5 --no-padding -o "$audio/flac24-stereo.flac" "$audio/pcm24-extensible.wav"
ff "$work/long.wav" -c:a libmp3lame -b:a 32k "$audio/mp3-mono.mp3"
ff "$work/long.wav" -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 3 -metadata title=sine \
  "$audio/mp3-id3.mp3"
ff "$work/long.wav" -c:a libvorbis -q:a 0 "$audio/vorbis.ogg"
ff "$work/long.wav" -c:a aac -b:a 24k -f adts "$audio/aac.adts"
ff "$work/mono.wav" -c:a alac "$audio/alac.m4a"
python3 fuzz/corpus_gen/corpus_extras.py audio-variants "$audio"

python3 fuzz/corpus_gen/corpus_extras.py dictionaries "$out"
python3 fuzz/corpus_gen/raster_seeds.py "$out"
python3 fuzz/corpus_gen/curve_seeds.py "$out"
/usr/bin/python3 fuzz/corpus_gen/font_seeds.py "$out" "$inter"
python3 fuzz/corpus_gen/text_seeds.py "$out" resources
python3 fuzz/corpus_gen/ui_script_seeds.py "$out"
python3 fuzz/corpus_gen/child_seeds.py "$out"

for t in "${targets[@]}"; do
  printf '%-34s %3d seeds %6d bytes\n' "$t" "$(find "$out/$t" -type f | wc -l)" \
    "$(find "$out/$t" -type f -printf '%s\n' | awk '{s += $1} END {print s}')"
done

// Chord symbols: a chord's written name with its root, quality, chord tones and bass.
//
// `parse_chord_symbol` reads a written name such as "C", "F#m7", "Bbmaj7/D" or "Am7b5";
// `format_chord_name` writes the canonical name of a root, quality and bass, and
// `make_chord_symbol` builds a whole symbol from those three. The stored `name` is kept as the
// user wrote it; nothing here requires `quality` and `intervals` to agree, since stored chords
// keep both independently.
//
// Written names: a root letter A..G (upper case) with at most one '#' or 'b', a quality suffix
// (canonical first, then the accepted alternatives, case-sensitive):
//   Major ""  "M" "maj"          Minor "m" "min" "-"          Dominant7 "7"
//   Major7 "maj7" "M7" "Maj7"    Minor7 "m7" "min7" "-7"
//   MinorMajor7 "mMaj7" "mM7" "m(maj7)" "minmaj7"
//   HalfDiminished "m7b5" "min7b5" "-7b5" "ø" "ø7"            Diminished7 "dim7" "o7" "°7"
//   Diminished "dim" "o" "°"     Augmented "aug" "+"          Sus2 "sus2"   Sus4 "sus4" "sus"
//   Dominant7Sus4 "7sus4" "7sus" Add9 "add9"   Six "6"   MinorSix "m6" "min6"   Nine "9"
//   Major9 "maj9" "M9"   Minor9 "m9" "min9" "-9"   Eleven "11"   Thirteen "13"
// and optionally "/" and a bass note spelled like the root. Roots are written with sharps.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harmony-core/scale.hpp"
#include "harmony-core/theory_error.hpp"

namespace harmony_core {

enum class ChordQuality : std::uint8_t {
  Major = 0,
  Minor,
  Dominant7,
  Major7,
  Minor7,
  MinorMajor7,
  HalfDiminished,
  Diminished7,
  Diminished,
  Augmented,
  Sus2,
  Sus4,
  Dominant7Sus4,
  Add9,
  Six,
  MinorSix,
  Nine,
  Major9,
  Minor9,
  Eleven,
  Thirteen,
};

inline constexpr std::size_t kChordQualityCount = 21;

struct ChordSymbol {
  std::string name;                   // as written
  PitchClass root = PitchClass::C;
  ChordQuality quality = ChordQuality::Major;
  std::vector<std::int8_t> intervals;  // chord tones, semitones from the root (stored as i8)
  std::optional<PitchClass> bass;       // slash-chord bass, absent in root position

  friend bool operator==(const ChordSymbol&, const ChordSymbol&) = default;
};

// The stored name: "Major", "Minor", "Dominant7", ... "Thirteen".
std::string_view chord_quality_name(ChordQuality quality);
// Exactly one of the 21 stored names, else UnsupportedChordQuality with the name quoted.
std::expected<ChordQuality, MusicTheoryError> chord_quality_from_name(std::string_view name);

// The chord tones of a quality, ascending semitones above the root; ninths and above sit in
// the second octave (Add9 is 0 4 7 14; Eleven 0 4 7 10 14 17; Thirteen 0 4 7 10 14 21).
std::span<const std::uint8_t> chord_quality_intervals(ChordQuality quality);
// The canonical written suffix ("" for Major, "m7b5" for HalfDiminished).
std::string_view chord_quality_suffix(ChordQuality quality);

// Root spelling with sharps: "C", "C#", "D", ... "B".
std::string_view written_note_name(PitchClass pc);

// The canonical written name, e.g. (A, Minor7, G) gives "Am7/G".
std::string format_chord_name(PitchClass root, ChordQuality quality,
                              std::optional<PitchClass> bass = std::nullopt);

// A symbol with the canonical name and the quality's chord tones.
ChordSymbol make_chord_symbol(PitchClass root, ChordQuality quality,
                              std::optional<PitchClass> bass = std::nullopt);

// Reads a written chord name, left to right. Errors (the offending text in double quotes):
//   InvalidChordName  the name is empty, or "/" is followed by nothing;
//   InvalidRoot       the name does not start with a note name, or the bass is no note name;
//   UnsupportedChordQuality  the suffix between root and "/" is not one listed above.
std::expected<ChordSymbol, MusicTheoryError> parse_chord_symbol(std::string_view name);

// The custom scale of a chord's tones for chord guides: tonic the root, offsets the
// intervals taken modulo 12 into 0..=11 (-1 is 11) plus the bass's interval from the root. InvalidScale
// "custom intervals must be in 0..=11" when that leaves no offset at all.
std::expected<Scale, MusicTheoryError> chord_tone_scale(const ChordSymbol& chord);

}  // namespace harmony_core

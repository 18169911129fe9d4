/*
 * Converts chord names such as "Bbmaj7/D" to and from a root, a quality and an optional bass note.
 * One constant table, indexed by the quality enum, supplies the name, suffix and tones for the
 * lookups in both directions. Parsing reads the root letter, matches the text up to the first
 * slash as a suffix, then reads the bass, and stops at the first part that fails. Building runs
 * the other way and writes the canonical spelling. A finished symbol can be folded into a custom
 * scale rooted on the chord, with the bass added as one more member.
 */
#include "harmony-core/chord_symbol.hpp"

#include <array>
#include <cstddef>

namespace harmony_core {

namespace {

// One row of the quality table. Tones are semitones above the root and may pass the octave, as 14
// does for a ninth. Unused slots hold zero, so readers must stop at count or they would see extra
// roots.
struct QualityInfo {
  std::string_view name;
  std::string_view suffix;  // canonical written suffix
  std::array<std::uint8_t, 6> tones;
  std::uint8_t count;
};

// Indexed by ChordQuality.
constexpr std::array<QualityInfo, kChordQualityCount> kQualities = {{
    {"Major", "", {0, 4, 7}, 3},
    {"Minor", "m", {0, 3, 7}, 3},
    {"Dominant7", "7", {0, 4, 7, 10}, 4},
    {"Major7", "maj7", {0, 4, 7, 11}, 4},
    {"Minor7", "m7", {0, 3, 7, 10}, 4},
    {"MinorMajor7", "mMaj7", {0, 3, 7, 11}, 4},
    {"HalfDiminished", "m7b5", {0, 3, 6, 10}, 4},
    {"Diminished7", "dim7", {0, 3, 6, 9}, 4},
    {"Diminished", "dim", {0, 3, 6}, 3},
    {"Augmented", "aug", {0, 4, 8}, 3},
    {"Sus2", "sus2", {0, 2, 7}, 3},
    {"Sus4", "sus4", {0, 5, 7}, 3},
    {"Dominant7Sus4", "7sus4", {0, 5, 7, 10}, 4},
    {"Add9", "add9", {0, 4, 7, 14}, 4},
    {"Six", "6", {0, 4, 7, 9}, 4},
    {"MinorSix", "m6", {0, 3, 7, 9}, 4},
    {"Nine", "9", {0, 4, 7, 10, 14}, 5},
    {"Major9", "maj9", {0, 4, 7, 11, 14}, 5},
    {"Minor9", "m9", {0, 3, 7, 10, 14}, 5},
    {"Eleven", "11", {0, 4, 7, 10, 14, 17}, 6},
    {"Thirteen", "13", {0, 4, 7, 10, 14, 21}, 6},
}};

// Maps one more accepted spelling to a quality. These are used for reading, so a chord read as
// "C-7" formats again as "Cm7".
struct Alias {
  std::string_view suffix;
  ChordQuality quality;
};

// Alternative spellings accepted when reading; the canonical suffixes are matched first.
constexpr auto kAliases = std::to_array<Alias>({
    {"M", ChordQuality::Major},
    {"maj", ChordQuality::Major},
    {"min", ChordQuality::Minor},
    {"-", ChordQuality::Minor},
    {"M7", ChordQuality::Major7},
    {"Maj7", ChordQuality::Major7},
    {"min7", ChordQuality::Minor7},
    {"-7", ChordQuality::Minor7},
    {"mM7", ChordQuality::MinorMajor7},
    {"m(maj7)", ChordQuality::MinorMajor7},
    {"minmaj7", ChordQuality::MinorMajor7},
    {"min7b5", ChordQuality::HalfDiminished},
    {"-7b5", ChordQuality::HalfDiminished},
    {"\xc3\xb8", ChordQuality::HalfDiminished},      // o with stroke
    {"\xc3\xb8" "7", ChordQuality::HalfDiminished},
    {"o7", ChordQuality::Diminished7},
    {"\xc2\xb0" "7", ChordQuality::Diminished7},      // degree sign
    {"o", ChordQuality::Diminished},
    {"\xc2\xb0", ChordQuality::Diminished},
    {"+", ChordQuality::Augmented},
    {"sus", ChordQuality::Sus4},
    {"7sus", ChordQuality::Dominant7Sus4},
    {"min6", ChordQuality::MinorSix},
    {"M9", ChordQuality::Major9},
    {"min9", ChordQuality::Minor9},
    {"-9", ChordQuality::Minor9},
});

// Indexed by pitch class and spelled with sharps, so a root read as "Bb" is written back as "A#".
constexpr std::array<std::string_view, 12> kWrittenNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                            "F#", "G",  "G#", "A",  "A#", "B"};

// Puts the text between double quotes without escaping anything inside, which keeps empty or
// space-padded input visible in messages.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

MusicTheoryError error(MusicTheoryErrorKind kind, std::string_view text) {
  return MusicTheoryError{kind, quoted(text)};
}

// A note name at the start of `text`: the pitch class and the bytes it took (0 when none).
std::pair<PitchClass, std::size_t> read_note(std::string_view text) {
  // Semitones above C for each letter, starting at A: index 0 gives 9, and C at index 2 gives 0.
  constexpr std::array<int, 7> kLetterClass = {9, 11, 0, 2, 4, 5, 7};  // A..G
  if (text.empty() || text[0] < 'A' || text[0] > 'G') return {PitchClass::C, 0};
  int pc = kLetterClass[static_cast<std::size_t>(text[0] - 'A')];
  std::size_t used = 1;
  if (text.size() > 1 && (text[1] == '#' || text[1] == 'b')) {
    // The sum can leave 0..11: "Cb" gives -1 and "B#" gives 12. The conversion in the return
    // statement wraps these to B and C.
    pc += text[1] == '#' ? 1 : -1;
    used = 2;
  }
  return {pitch_class_from_index(pc), used};
}

// Compares the whole suffix, case included, so "m7b5" cannot be taken for "m" plus leftovers, and
// "M7" and "m7" stay different chords. An empty suffix matches the first row, Major.
std::optional<ChordQuality> quality_for_suffix(std::string_view suffix) {
  for (std::size_t i = 0; i < kQualities.size(); ++i) {
    if (kQualities[i].suffix == suffix) return static_cast<ChordQuality>(i);
  }
  for (const Alias& a : kAliases) {
    if (a.suffix == suffix) return a.quality;
  }
  return std::nullopt;
}

// The remainder keeps the index inside the table for an enum value out of range; with 21 rows, a
// value of 21 would read row 0.
const QualityInfo& info(ChordQuality quality) {
  return kQualities[static_cast<std::size_t>(quality) % kQualities.size()];
}

// A quality's tones as stored in a symbol (all below 128).
std::vector<std::int8_t> chord_tones(std::span<const std::uint8_t> tones) {
  // The largest tone in the table is 21, so narrowing to a signed byte loses nothing. The symbol's
  // type is signed because stored intervals may lie below the root.
  std::vector<std::int8_t> out;
  out.reserve(tones.size());
  for (std::uint8_t t : tones) out.push_back(static_cast<std::int8_t>(t));
  return out;
}

}  // namespace

std::string_view chord_quality_name(ChordQuality quality) { return info(quality).name; }

// Matches the table's own names exactly, so "Major" is found and "major" is refused. This is
// separate from the suffixes used in chord names.
std::expected<ChordQuality, MusicTheoryError> chord_quality_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kQualities.size(); ++i) {
    if (kQualities[i].name == name) return static_cast<ChordQuality>(i);
  }
  return std::unexpected(error(MusicTheoryErrorKind::UnsupportedChordQuality, name));
}

// Returns a view into the constant table, trimmed to the used tones. It needs no copy and stays
// valid for the whole run.
std::span<const std::uint8_t> chord_quality_intervals(ChordQuality quality) {
  const QualityInfo& q = info(quality);
  return std::span<const std::uint8_t>(q.tones).first(q.count);
}

std::string_view chord_quality_suffix(ChordQuality quality) { return info(quality).suffix; }

std::string_view written_note_name(PitchClass pc) {
  return kWrittenNames[pitch_class_index(pc) % 12];
}

// Joins root, canonical suffix and, when there is a bass, a slash and its name: A, Minor7 and G
// give "Am7/G". A bass equal to the root is still written.
std::string format_chord_name(PitchClass root, ChordQuality quality,
                              std::optional<PitchClass> bass) {
  std::string out(written_note_name(root));
  out += chord_quality_suffix(quality);
  if (bass) {
    out += '/';
    out += written_note_name(*bass);
  }
  return out;
}

// Builds the symbol under its canonical name, so parsing that name gives an equal symbol.
ChordSymbol make_chord_symbol(PitchClass root, ChordQuality quality,
                              std::optional<PitchClass> bass) {
  const auto tones = chord_quality_intervals(quality);
  return ChordSymbol{format_chord_name(root, quality, bass), root, quality,
                     chord_tones(tones), bass};
}

std::expected<ChordSymbol, MusicTheoryError> parse_chord_symbol(std::string_view name) {
  // Tested before the root is read, so that an empty name is reported as an invalid chord name and
  // not as an invalid root.
  if (name.empty()) return std::unexpected(error(MusicTheoryErrorKind::InvalidChordName, name));
  const auto [root, root_len] = read_note(name);
  if (root_len == 0) return std::unexpected(error(MusicTheoryErrorKind::InvalidRoot, name));

  std::string_view rest = name.substr(root_len);
  // The first slash ends the suffix. Without one, find returns npos, and substr then takes
  // everything that remains.
  const std::size_t slash = rest.find('/');
  const std::string_view suffix = rest.substr(0, slash);
  const auto quality = quality_for_suffix(suffix);
  if (!quality) {
    return std::unexpected(error(MusicTheoryErrorKind::UnsupportedChordQuality, suffix));
  }

  std::optional<PitchClass> bass;
  if (slash != std::string_view::npos) {
    const std::string_view bass_text = rest.substr(slash + 1);
    if (bass_text.empty()) {
      return std::unexpected(error(MusicTheoryErrorKind::InvalidChordName, name));
    }
    const auto [pc, used] = read_note(bass_text);
    // The bass must be a bare note that uses up all the text: "E7" takes one byte of two and is
    // refused, as is "E/G".
    if (used == 0 || used != bass_text.size()) {
      return std::unexpected(error(MusicTheoryErrorKind::InvalidRoot, bass_text));
    }
    bass = pc;
  }

  const auto tones = chord_quality_intervals(*quality);
  // Keeps the name as the caller wrote it, so "CM7" and "Cmaj7" share root, quality and tones but
  // differ in name.
  return ChordSymbol{std::string(name), root, *quality,
                     chord_tones(tones), bass};
}

// Collects the chord's pitch classes as offsets from its root. Tones that coincide after folding
// set the same mask bit, so duplicates do no harm.
std::expected<Scale, MusicTheoryError> chord_tone_scale(const ChordSymbol& chord) {
  std::vector<std::uint8_t> offsets;
  offsets.reserve(chord.intervals.size() + 1);
  for (std::int8_t i : chord.intervals) {
    // Folds the interval into one octave, since the mask accepts 0 to 11: a ninth at 14 becomes 2,
    // and -1 becomes 11.
    offsets.push_back(pitch_class_index(pitch_class_from_index(i)));
  }
  if (chord.bass) {
    // The bass is stored as an absolute pitch class but the mask counts from the root. For "Am7/G"
    // this is 7 - 9 = -2, which wraps to 10.
    const int from_root = int{pitch_class_index(*chord.bass)} - int{pitch_class_index(chord.root)};
    offsets.push_back(pitch_class_index(pitch_class_from_index(from_root)));
  }
  // Fails when there are no offsets at all, that is, when the symbol has neither intervals nor a
  // bass.
  auto mask = custom_scale_mask(offsets);
  if (!mask) return std::unexpected(mask.error());
  return Scale::custom(chord.root, *mask);
}

}  // namespace harmony_core

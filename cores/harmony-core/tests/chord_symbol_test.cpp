/*
 * Checks chord names in both directions, the tables behind them, and the scale derived from a
 * chord. The tests compare complete tables of expected values, run every root and quality through
 * formatting and parsing, and pin the exact error text for refused input. Expected error strings
 * show which part of the name was reported, so they also fix the order in which the parser reads.
 * The scale tests build symbols directly and alter their intervals to reach cases that parsing
 * does not produce.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harmony-core/chord_symbol.hpp"

namespace harmony_core {
namespace {

using Tones = std::vector<std::uint8_t>;
using Intervals = std::vector<std::int8_t>;

// Casts each index to the enum, which relies on the enumerators running from 0 without gaps.
std::vector<ChordQuality> all_qualities() {
  std::vector<ChordQuality> out;
  for (std::size_t i = 0; i < kChordQualityCount; ++i) out.push_back(static_cast<ChordQuality>(i));
  return out;
}

// Repeats the quality table by hand, so that an accidental change to a name, suffix or tone list
// fails here.
TEST(ChordQualityTest, NamesTonesAndSuffixes) {
  struct Case {
    ChordQuality quality;
    const char* name;
    const char* suffix;
    Tones tones;
  };
  const Case cases[] = {
      {ChordQuality::Major, "Major", "", {0, 4, 7}},
      {ChordQuality::Minor, "Minor", "m", {0, 3, 7}},
      {ChordQuality::Dominant7, "Dominant7", "7", {0, 4, 7, 10}},
      {ChordQuality::Major7, "Major7", "maj7", {0, 4, 7, 11}},
      {ChordQuality::Minor7, "Minor7", "m7", {0, 3, 7, 10}},
      {ChordQuality::MinorMajor7, "MinorMajor7", "mMaj7", {0, 3, 7, 11}},
      {ChordQuality::HalfDiminished, "HalfDiminished", "m7b5", {0, 3, 6, 10}},
      {ChordQuality::Diminished7, "Diminished7", "dim7", {0, 3, 6, 9}},
      {ChordQuality::Diminished, "Diminished", "dim", {0, 3, 6}},
      {ChordQuality::Augmented, "Augmented", "aug", {0, 4, 8}},
      {ChordQuality::Sus2, "Sus2", "sus2", {0, 2, 7}},
      {ChordQuality::Sus4, "Sus4", "sus4", {0, 5, 7}},
      {ChordQuality::Dominant7Sus4, "Dominant7Sus4", "7sus4", {0, 5, 7, 10}},
      {ChordQuality::Add9, "Add9", "add9", {0, 4, 7, 14}},
      {ChordQuality::Six, "Six", "6", {0, 4, 7, 9}},
      {ChordQuality::MinorSix, "MinorSix", "m6", {0, 3, 7, 9}},
      {ChordQuality::Nine, "Nine", "9", {0, 4, 7, 10, 14}},
      {ChordQuality::Major9, "Major9", "maj9", {0, 4, 7, 11, 14}},
      {ChordQuality::Minor9, "Minor9", "m9", {0, 3, 7, 10, 14}},
      {ChordQuality::Eleven, "Eleven", "11", {0, 4, 7, 10, 14, 17}},
      {ChordQuality::Thirteen, "Thirteen", "13", {0, 4, 7, 10, 14, 21}},
  };
  // Fails when a quality is added without a row here, which the loop alone would not notice.
  ASSERT_EQ(std::size(cases), kChordQualityCount);
  for (const Case& c : cases) {
    EXPECT_EQ(chord_quality_name(c.quality), c.name);
    // Looks the name up in the reverse direction. Calling value on a failed lookup throws, which
    // also fails the test.
    EXPECT_EQ(chord_quality_from_name(c.name).value(), c.quality);
    EXPECT_EQ(chord_quality_suffix(c.quality), c.suffix);
    const auto tones = chord_quality_intervals(c.quality);
    EXPECT_EQ(Tones(tones.begin(), tones.end()), c.tones) << c.name;
  }
  // The lookup by name is case-sensitive, and the message quotes the refused text.
  auto unknown = chord_quality_from_name("major");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "unsupported chord quality: \"major\"");
}

// Covers 12 roots, 21 qualities and 4 bass choices, 1008 symbols in all. Equality includes the
// name, which works because the canonical spelling is what gets parsed.
TEST(ChordSymbolTest, FormatThenParseRoundTripsEveryRootQualityAndBass) {
  const std::optional<PitchClass> basses[] = {std::nullopt, PitchClass::E, PitchClass::As,
                                              PitchClass::C};
  for (int r = 0; r < 12; ++r) {
    const auto root = static_cast<PitchClass>(r);
    for (ChordQuality q : all_qualities()) {
      // The basses include none, and C also meets the root C, so a name like "C/C" must survive
      // the trip.
      for (const auto& bass : basses) {
        const ChordSymbol made = make_chord_symbol(root, q, bass);
        auto parsed = parse_chord_symbol(made.name);
        // Has to be an assertion that stops the test, because the next line dereferences the
        // result.
        ASSERT_TRUE(parsed) << made.name << ": " << parsed.error().display();
        EXPECT_EQ(*parsed, made) << made.name;
      }
    }
  }
}

// Pins literal spellings, which the round trip cannot do: a consistent mistake in writing and
// reading would pass there.
TEST(ChordSymbolTest, FormatsCanonicalNamesWithSharps) {
  EXPECT_EQ(format_chord_name(PitchClass::A, ChordQuality::Minor7, PitchClass::G), "Am7/G");
  EXPECT_EQ(format_chord_name(PitchClass::Fs, ChordQuality::HalfDiminished), "F#m7b5");
  EXPECT_EQ(format_chord_name(PitchClass::C, ChordQuality::Major), "C");
  EXPECT_EQ(format_chord_name(PitchClass::As, ChordQuality::Major7, PitchClass::D), "A#maj7/D");
  const ChordSymbol c = make_chord_symbol(PitchClass::D, ChordQuality::Sus4);
  EXPECT_EQ(c.name, "Dsus4");
  EXPECT_EQ(c.intervals, (Intervals{0, 5, 7}));
  // Without a bass argument the symbol must hold no bass, which is not the same as a bass equal to
  // the root.
  EXPECT_FALSE(c.bass);
}

// Covers flats, roots that wrap around the octave and aliases, including ones spelled with UTF-8
// bytes.
TEST(ChordSymbolTest, ReadsAlternativeSpellingsAndKeepsTheWrittenName) {
  struct Case {
    const char* name;
    PitchClass root;
    ChordQuality quality;
    std::optional<PitchClass> bass;
  };
  // "Cb" and "B#7" cross the octave in opposite directions, to B and C, while "Fb/Ab" needs flats
  // read in both root and bass. "CM7" beside "Cm7" shows that case decides the quality.
  const Case cases[] = {
      {"Bbmaj7/D", PitchClass::As, ChordQuality::Major7, PitchClass::D},
      {"Cb", PitchClass::B, ChordQuality::Major, std::nullopt},
      {"E#m", PitchClass::F, ChordQuality::Minor, std::nullopt},
      {"B#7", PitchClass::C, ChordQuality::Dominant7, std::nullopt},
      {"Fb/Ab", PitchClass::E, ChordQuality::Major, PitchClass::Gs},
      {"CM", PitchClass::C, ChordQuality::Major, std::nullopt},
      {"Cmaj", PitchClass::C, ChordQuality::Major, std::nullopt},
      {"CM7", PitchClass::C, ChordQuality::Major7, std::nullopt},
      {"Cm7", PitchClass::C, ChordQuality::Minor7, std::nullopt},
      {"C-7", PitchClass::C, ChordQuality::Minor7, std::nullopt},
      {"Cmin", PitchClass::C, ChordQuality::Minor, std::nullopt},
      {"Cm(maj7)", PitchClass::C, ChordQuality::MinorMajor7, std::nullopt},
      {"Gsus", PitchClass::G, ChordQuality::Sus4, std::nullopt},
      {"G7sus", PitchClass::G, ChordQuality::Dominant7Sus4, std::nullopt},
      {"F\xc3\xb8" "7", PitchClass::F, ChordQuality::HalfDiminished, std::nullopt},
      {"Bo7", PitchClass::B, ChordQuality::Diminished7, std::nullopt},
      {"B\xc2\xb0", PitchClass::B, ChordQuality::Diminished, std::nullopt},
      {"E+", PitchClass::E, ChordQuality::Augmented, std::nullopt},
      {"D-9/F#", PitchClass::D, ChordQuality::Minor9, PitchClass::Fs},
  };
  for (const Case& c : cases) {
    auto parsed = parse_chord_symbol(c.name);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().display();
    // The name must stay as typed, although the root may be stored under a sharp: "Bbmaj7/D" keeps
    // its text while its root is As.
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->root, c.root) << c.name;
    EXPECT_EQ(parsed->quality, c.quality) << c.name;
    EXPECT_EQ(parsed->bass, c.bass) << c.name;
    const auto tones = chord_quality_intervals(c.quality);
    EXPECT_EQ(parsed->intervals, Intervals(tones.begin(), tones.end())) << c.name;
  }
}

// Each row pairs a bad name with the full message. The quoted part is the whole name for a bad
// root or a missing bass, and just the failing piece for a bad suffix or bass.
TEST(ChordSymbolTest, RefusesNamesItCannotRead) {
  struct Case {
    std::string name;
    const char* error;
  };
  // The root takes at most one accidental, so "C##" leaves "#" as an unknown suffix. Spaces are
  // not trimmed, so a leading one fails as a root and a trailing one as part of the suffix.
  const Case cases[] = {
      {"", "invalid chord name: \"\""},
      {"H7", "invalid root: \"H7\""},
      {"c", "invalid root: \"c\""},
      {"/E", "invalid root: \"/E\""},
      {" C", "invalid root: \" C\""},
      {"C7#11", "unsupported chord quality: \"7#11\""},
      {"C##", "unsupported chord quality: \"#\""},
      {"C maj7", "unsupported chord quality: \" maj7\""},
      {"Cmaj7 ", "unsupported chord quality: \"maj7 \""},
      {"C/", "invalid chord name: \"C/\""},
      {"Am7/", "invalid chord name: \"Am7/\""},
      {"C/H", "invalid root: \"H\""},
      {"C/E7", "invalid root: \"E7\""},
      {"Cmaj7/E/G", "invalid root: \"E/G\""},
      {"Cxyz/H", "unsupported chord quality: \"xyz\""},  // read left to right
  };
  for (const Case& c : cases) {
    auto r = parse_chord_symbol(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.error) << c.name;
  }
}

// Masks and offsets here count from the chord's root, not from C.
TEST(ChordToneScaleTest, ToneClassesPlusTheBass) {
  auto am7_g =
      chord_tone_scale(make_chord_symbol(PitchClass::A, ChordQuality::Minor7, PitchClass::G));
  ASSERT_TRUE(am7_g);
  // G lies 10 semitones above A and is already the seventh of the chord, so the bass adds no bit.
  EXPECT_EQ(*am7_g, Scale::custom(PitchClass::A, 0b010010001001));  // 0 3 7 10
  auto c9_e = chord_tone_scale(make_chord_symbol(PitchClass::C, ChordQuality::Nine, PitchClass::E));
  ASSERT_TRUE(c9_e);
  EXPECT_EQ(scale_pitch_classes(scale_mask(*c9_e)), (Tones{0, 2, 4, 7, 10}));  // 14 -> 2
  // B is 4 semitones above G and not a tone of the sus2 chord, so the bass adds 4 to 0, 2 and 7.
  auto g_over_b =
      chord_tone_scale(make_chord_symbol(PitchClass::G, ChordQuality::Sus2, PitchClass::B));
  ASSERT_TRUE(g_over_b);
  EXPECT_EQ(scale_pitch_classes(scale_mask(*g_over_b)), (Tones{0, 2, 4, 7}));

  // Stored intervals may lie below the root: they wrap into the octave.
  ChordSymbol below = make_chord_symbol(PitchClass::C, ChordQuality::Major);
  // After wrapping, -1 becomes 11 and -12 becomes 0, and the result lists them in ascending order,
  // whatever the stored order.
  below.intervals = Intervals{-1, -12, 7};
  auto wrapped = chord_tone_scale(below);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(scale_pitch_classes(scale_mask(*wrapped)), (Tones{0, 7, 11}));

  ChordSymbol empty = make_chord_symbol(PitchClass::D, ChordQuality::Major);
  // Without intervals or a bass there is nothing to put in the mask, and the error from building
  // the mask is passed on unchanged.
  empty.intervals.clear();
  auto r = chord_tone_scale(empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid scale: custom intervals must be in 0..=11");
  // A bass alone is enough for a valid scale. A is 9 - 2 = 7 semitones above D, and the root
  // itself is not added.
  empty.bass = PitchClass::A;
  auto bass_only = chord_tone_scale(empty);
  ASSERT_TRUE(bass_only);
  EXPECT_EQ(scale_pitch_classes(scale_mask(*bass_only)), (Tones{7}));
}

}  // namespace
}  // namespace harmony_core

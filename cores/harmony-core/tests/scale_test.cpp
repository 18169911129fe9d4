/*
 * Checks pitch-class names, scale masks, scale membership and movement by scale degrees. A scale
 * is a tonic plus a 12-bit mask in which bit n stands for the note n semitones above the tonic;
 * named kinds bring their own mask and custom ones carry it. Membership and degree shifts both
 * depend on a note's offset from the tonic, so the tests pin the masks first and build on them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "harmony-core/scale.hpp"

namespace harmony_core {
namespace {

using Offsets = std::vector<std::uint8_t>;

TEST(PitchClassTest, NamesRoundTripAndUnknownNamesAreRefused) {
  // The order must match the PitchClass values, since the loop index is cast to the enum. Sharps
  // end in s; spellings with # or flats are refused below.
  const char* names[] = {"C", "Cs", "D", "Ds", "E", "F", "Fs", "G", "Gs", "A", "As", "B"};
  for (int i = 0; i < 12; ++i) {
    const auto pc = static_cast<PitchClass>(i);
    EXPECT_EQ(pitch_class_name(pc), names[i]);
    EXPECT_EQ(pitch_class_from_name(names[i]).value(), pc);
  }
  for (const char* bad : {"C#", "c", "Db", "", "H"}) {
    auto r = pitch_class_from_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, MusicTheoryErrorKind::InvalidRoot);
  }
  EXPECT_EQ(pitch_class_from_name("H").error().display(), "invalid root: H");
}

TEST(PitchClassTest, IndicesWrapModuloTwelve) {
  // The C++ remainder of -1 is -1, so negative indices need lifting into 0 to 11. For -32768 that
  // means -32768 + 2731 x 12 = 4, an E.
  EXPECT_EQ(pitch_class_from_index(-1), PitchClass::B);
  EXPECT_EQ(pitch_class_from_index(-12), PitchClass::C);
  EXPECT_EQ(pitch_class_from_index(61), PitchClass::Cs);
  EXPECT_EQ(pitch_class_from_index(-32768), PitchClass::E);
}

TEST(ScaleKindTest, OffsetTablesNamesAndMasks) {
  struct Case {
    ScaleKind kind;
    const char* name;
    Offsets offsets;
  };
  // Major, for example, sets bits 0, 2, 4, 5, 7, 9 and 11, a mask of 0xab5.
  const Case cases[] = {
      {ScaleKind::Chromatic, "chromatic", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {ScaleKind::Major, "major", {0, 2, 4, 5, 7, 9, 11}},
      {ScaleKind::Minor, "minor", {0, 2, 3, 5, 7, 8, 10}},
      {ScaleKind::HarmonicMinor, "harmonic-minor", {0, 2, 3, 5, 7, 8, 11}},
      {ScaleKind::MelodicMinor, "melodic-minor", {0, 2, 3, 5, 7, 9, 11}},
      {ScaleKind::Dorian, "dorian", {0, 2, 3, 5, 7, 9, 10}},
      {ScaleKind::Phrygian, "phrygian", {0, 1, 3, 5, 7, 8, 10}},
      {ScaleKind::Lydian, "lydian", {0, 2, 4, 6, 7, 9, 11}},
      {ScaleKind::Mixolydian, "mixolydian", {0, 2, 4, 5, 7, 9, 10}},
      {ScaleKind::Locrian, "locrian", {0, 1, 3, 5, 6, 8, 10}},
      {ScaleKind::MajorPentatonic, "major-pentatonic", {0, 2, 4, 7, 9}},
      {ScaleKind::MinorPentatonic, "minor-pentatonic", {0, 3, 5, 7, 10}},
      {ScaleKind::Blues, "blues", {0, 3, 5, 6, 7, 10}},
  };
  for (const Case& c : cases) {
    // A custom mask handed along is ignored by the named kinds.
    EXPECT_EQ(scale_pitch_classes(scale_mask(c.kind, 0x001)), c.offsets) << c.name;
    EXPECT_EQ(scale_kind_name(c.kind), c.name);
    EXPECT_EQ(scale_kind_from_name(c.name).value(), c.kind);
  }
  EXPECT_EQ(scale_mask(ScaleKind::Chromatic, 0), 0xfff);
  EXPECT_EQ(scale_mask(ScaleKind::Custom, 0b000010010001), 0b000010010001);
  EXPECT_EQ(scale_mask(ScaleKind::Custom, 0xf091), 0x091);  // bits above 11 dropped
  EXPECT_EQ(scale_kind_name(ScaleKind::Custom), "custom");
  // Custom has a name but cannot be parsed back: the name alone does not say which mask is meant.
  for (const char* bad : {"custom", "Major", "ionian", ""}) {
    auto r = scale_kind_from_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, MusicTheoryErrorKind::InvalidScale);
  }
  EXPECT_EQ(scale_kind_from_name("ionian").error().display(), "invalid scale: ionian");
}

TEST(ScaleKindTest, CustomIntervalsAreReadAsASetAndWrittenAscending) {
  EXPECT_EQ(scale_pitch_classes(0b000010010001), (Offsets{0, 4, 7}));
  const Offsets unordered{7, 0, 4, 7};
  auto mask = custom_scale_mask(unordered);
  ASSERT_TRUE(mask);
  EXPECT_EQ(scale_pitch_classes(*mask), (Offsets{0, 4, 7}));

  // An empty list is refused with the same message, and one bad entry rejects the whole list. 255
  // would also be an invalid shift count for setting a bit.
  for (const Offsets& bad : {Offsets{}, Offsets{12}, Offsets{0, 4, 255}}) {
    auto r = custom_scale_mask(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid scale: custom intervals must be in 0..=11");
    EXPECT_EQ(r.error().text, "custom intervals must be in 0..=11");
  }
}

TEST(ScaleTest, EqualityLooksAtTheMaskOfCustomScalesOnly) {
  // The stored 0x123 is not the major mask, but a named kind ignores it, so comparing that field
  // directly would separate equal scales.
  EXPECT_EQ(Scale::of(PitchClass::D, ScaleKind::Major),
            (Scale{PitchClass::D, ScaleKind::Major, 0x123}));
  EXPECT_NE(Scale::of(PitchClass::D, ScaleKind::Major), Scale::of(PitchClass::D, ScaleKind::Minor));
  EXPECT_EQ(Scale::custom(PitchClass::C, 0x091), Scale::custom(PitchClass::C, 0xf091));
  EXPECT_NE(Scale::custom(PitchClass::C, 0x091), Scale::custom(PitchClass::C, 0x093));
}

TEST(ScaleTest, MembershipIsTheOffsetFromTheTonic) {
  // Offsets wrap: C is 0 - 9 + 12 = 3 semitones above A, and bit 3 is set in the minor mask.
  const Scale a_minor = Scale::of(PitchClass::A, ScaleKind::Minor);
  EXPECT_TRUE(scale_contains(a_minor, PitchClass::C));    // offset 3
  EXPECT_FALSE(scale_contains(a_minor, PitchClass::Cs));  // offset 4
  EXPECT_TRUE(scale_contains(a_minor, PitchClass::A));
  EXPECT_TRUE(scale_contains(a_minor, PitchClass::G));    // offset 10
  EXPECT_FALSE(scale_contains(a_minor, PitchClass::Gs));  // offset 11

  int members = 0;
  const Scale fs_blues = Scale::of(PitchClass::Fs, ScaleKind::Blues);
  // F sharp blues is Fs, A, B, C, Cs and E; counting over all twelve classes shows that nothing
  // else slips in.
  for (int pc = 0; pc < 12; ++pc) members += scale_contains(fs_blues, static_cast<PitchClass>(pc));
  EXPECT_EQ(members, 6);
  EXPECT_TRUE(scale_contains(fs_blues, PitchClass::C));  // F sharp + 6
  EXPECT_FALSE(scale_contains(Scale::custom(PitchClass::E, 0), PitchClass::E));
}

TEST(ScaleDegreeShiftTest, MovesByScaleStepsAcrossOctaves) {
  // The extreme counts must end as no result, without the octave or semitone arithmetic
  // overflowing std::int32_t on the way. Merely negating kMin would do so.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const Scale c_major = Scale::of(PitchClass::C, ScaleKind::Major);
  const Scale a_minor = Scale::of(PitchClass::A, ScaleKind::Minor);
  struct Case {
    Scale scale;
    int note;
    std::int32_t degrees;
    std::optional<int> expected;
  };
  // A shift splits into whole turns of the scale and a rest: 36 = 5 x 7 + 1, so C4 rises 60
  // semitones plus 2 to 122. A note outside the scale has no degree to start from, so even a shift
  // of 0 gives nothing.
  const Case cases[] = {
      {c_major, 64, 2, 67},    // E4 up two degrees is G4
      {c_major, 64, -3, 59},   // E4 down three is B3
      {c_major, 60, -1, 59},   // C4 down one is B3
      {c_major, 60, 0, 60},
      {c_major, 60, 7, 72},
      {c_major, 60, -7, 48},
      {c_major, 60, 36, 122},  // five octaves and a degree
      {c_major, 61, 1, std::nullopt},  // C sharp is not in the scale
      {c_major, 61, 0, std::nullopt},
      {c_major, 127, 1, std::nullopt},  // G9 + 1 would be A9 = 129
      {c_major, 127, -1, 125},
      {c_major, 0, -1, std::nullopt},   // below MIDI 0
      {c_major, 60, kMax, std::nullopt},
      {c_major, 60, kMin, std::nullopt},
      {c_major, 0, kMax, std::nullopt},
      {a_minor, 69, 1, 71},    // A4 -> B4
      {a_minor, 69, 2, 72},    // A4 -> C5
      {a_minor, 55, 1, 57},    // G3 lies below the tonic's octave: -> A3
      {a_minor, 0, 1, 2},      // C-1 is the minor third of A: -> D
      {a_minor, 2, -2, std::nullopt},  // D-1 - 2 degrees = B-2
      {Scale::of(PitchClass::D, ScaleKind::MajorPentatonic), 62, 5, 74},
      {Scale::of(PitchClass::D, ScaleKind::MajorPentatonic), 62, -1, 59},  // D -> B
      {Scale::of(PitchClass::C, ScaleKind::Chromatic), 60, 5, 65},
      {Scale::custom(PitchClass::G, 0), 67, 1, std::nullopt},  // empty scale
      {Scale::custom(PitchClass::G, 0x001), 67, 1, 79},         // tonic only: octaves
      {Scale::custom(PitchClass::G, 0x001), 67, -5, 7},
      {Scale::custom(PitchClass::G, 0x001), 67, -6, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = scale_degree_shift(c.scale, static_cast<std::uint8_t>(c.note), c.degrees);
    std::optional<int> value;
    // Plain optional ints let one comparison cover both a missing result and a wrong note.
    if (got) value = got->value();
    EXPECT_EQ(value, c.expected) << scale_kind_name(c.scale.kind) << " note " << c.note
                                 << " by " << c.degrees;
  }
}

TEST(ScaleDegreeShiftTest, UpAndBackDownReturnsTheNote) {
  const Scale e_dorian = Scale::of(PitchClass::E, ScaleKind::Dorian);
  for (int note = 0; note <= 127; ++note) {
    const auto n = static_cast<std::uint8_t>(note);
    for (std::int32_t k : {1, 3, 8, 15}) {
      auto up = scale_degree_shift(e_dorian, n, k);
      // Skips notes outside E dorian as well as shifts that would pass 127.
      if (!up) continue;
      auto back = scale_degree_shift(e_dorian, up->value(), -k);
      // The way back ends on the starting note, which is in the scale and in range, so there must
      // be a result.
      ASSERT_TRUE(back);
      EXPECT_EQ(back->value(), note);
    }
  }
}

}  // namespace
}  // namespace harmony_core

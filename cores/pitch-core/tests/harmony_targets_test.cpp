// Harmony target pitches of the guide-free modes and of contrary voices.
#include "pitch-core/voices/harmony_targets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "voice_fixtures.hpp"

namespace pitch_core::harmony_targets_test {
namespace {

const harmony_core::Scale kCMajor =
    harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Major);

Note note_at_midi(std::uint64_t id, std::uint64_t start, std::uint64_t end, double midi) {
  return test::plain_note(id, start, end, static_cast<float>(test::midi_hz(midi)));
}

TEST(HarmonyTargetFrequencyTest, ConvertsAndChecksTheRange) {
  EXPECT_EQ(*harmony_target_frequency(69, 440.0), 440.0f);
  EXPECT_EQ(*harmony_target_frequency(81, 440.0), 880.0f);
  EXPECT_FLOAT_EQ(*harmony_target_frequency(60, 440.0), 261.62558f);
  EXPECT_EQ(*harmony_target_frequency(69, 432.0), 432.0f);

  const std::string range = "invalid harmony voice: harmony target frequency outside f32 PCM range";
  EXPECT_EQ(test::outcome(harmony_target_frequency(127, 1e300)), range);
  EXPECT_EQ(test::outcome(harmony_target_frequency(0, 1e-300)), range);
  const auto bad_a4 = harmony_target_frequency(60, 0.0);
  ASSERT_FALSE(bad_a4.has_value());
  EXPECT_EQ(bad_a4.error().kind, HarmonyErrorKind::Theory);
  EXPECT_EQ(bad_a4.error().display(), "invalid pitch: A4 needs a positive finite frequency");
}

TEST(HarmonyTargetHzTest, FixedDiatonicAndDoubleTrack) {
  const Note e4 = test::plain_note(1, 0, 100, 330.0f);  // a little sharp of E4
  EXPECT_EQ(*harmony_target_hz(e4, FixedHarmony{12}, 440.0), 660.0f);
  EXPECT_EQ(*harmony_target_hz(e4, FixedHarmony{-12}, 440.0), 165.0f);
  EXPECT_FLOAT_EQ(*harmony_target_hz(e4, FixedHarmony{7}, 440.0),
                  static_cast<float>(330.0 * std::exp2(7.0 / 12.0)));
  EXPECT_EQ(*harmony_target_hz(e4, DoubleTrack{}, 440.0), 330.0f);

  // Diatonic: snapped to the scale first (E4), then moved by degrees.
  EXPECT_EQ(*harmony_target_hz(e4, DiatonicHarmony{kCMajor, 2}, 440.0),
            *harmony_target_frequency(67, 440.0));  // G4
  EXPECT_EQ(*harmony_target_hz(e4, DiatonicHarmony{kCMajor, -3}, 440.0),
            *harmony_target_frequency(59, 440.0));  // B3
  // 61.6 is nearer D4 than C4, so D4 moves two degrees up to F4.
  const Note sharp = note_at_midi(2, 0, 100, 61.6);
  EXPECT_EQ(*harmony_target_hz(sharp, DiatonicHarmony{kCMajor, 2}, 440.0),
            *harmony_target_frequency(65, 440.0));
}

TEST(HarmonyTargetHzTest, Failures) {
  const std::string needs_guide =
      "invalid harmony voice: this harmony mode requires a complete guide";
  const Note a4 = test::plain_note(3, 0, 100, 440.0f);
  EXPECT_EQ(test::outcome(harmony_target_hz(a4, ChordHarmony{{}, 3}, 440.0)), needs_guide);
  EXPECT_EQ(test::outcome(harmony_target_hz(a4, MidiHarmony{}, 440.0)), needs_guide);
  EXPECT_EQ(test::outcome(harmony_target_hz(a4, ContraryHarmony{kCMajor, 60}, 440.0)), needs_guide);

  // G9 (127) one degree up would be 129.
  const Note g9 = note_at_midi(4, 0, 100, 127.0);
  EXPECT_EQ(test::outcome(harmony_target_hz(g9, DiatonicHarmony{kCMajor, 1}, 440.0)),
            test::no_target_text(4));
  // A fixed result that overflows a 32-bit float.
  const Note huge = test::plain_note(5, 0, 100, 3.0e38f);
  EXPECT_EQ(test::outcome(harmony_target_hz(huge, FixedHarmony{24}, 440.0)),
            test::no_target_text(5));
  // A bad concert pitch surfaces where the diatonic search converts the centre.
  const auto theory = harmony_target_hz(a4, DiatonicHarmony{kCMajor, 1}, -440.0);
  ASSERT_FALSE(theory.has_value());
  EXPECT_EQ(theory.error().kind, HarmonyErrorKind::Theory);
  // Fixed and double-track convert nothing, so the concert pitch is never read.
  EXPECT_TRUE(harmony_target_hz(a4, FixedHarmony{3}, -440.0).has_value());
}

TEST(ContraryTargetsTest, MirrorsTheMelodyAroundThePivot) {
  // C4 D4 E4 mirrored at D4 is E4 D4 C4, all in C major.
  const std::vector<Note> lead = {note_at_midi(1, 0, 100, 60.0), note_at_midi(2, 100, 200, 62.0),
                                  note_at_midi(3, 250, 400, 64.0)};
  const auto targets = contrary_targets(lead, kCMajor, 62, 440.0);
  ASSERT_TRUE(targets.has_value()) << targets.error().display();
  const std::vector<HarmonyTarget> expected = {
      {NoteId{1}, 0, 100, *harmony_target_frequency(64, 440.0)},
      {NoteId{2}, 100, 200, *harmony_target_frequency(62, 440.0)},
      {NoteId{3}, 250, 400, *harmony_target_frequency(60, 440.0)},
  };
  EXPECT_EQ(*targets, expected);

  // A mirrored pitch outside the scale lands on the nearest scale note: 59.8 at pivot 63
  // is 66.2, between F4 and G4 (F sharp is not in C major), nearer G4.
  const std::vector<Note> one = {note_at_midi(7, 0, 100, 59.8)};
  const auto snapped = contrary_targets(one, kCMajor, 63, 440.0);
  ASSERT_TRUE(snapped.has_value());
  EXPECT_EQ((*snapped)[0].hz, *harmony_target_frequency(67, 440.0));

  EXPECT_TRUE(contrary_targets({}, kCMajor, 60, 440.0)->empty());
}

TEST(ContraryTargetsTest, SearchFailuresAreTheoryErrors) {
  // A drift of 200 semitones is no valid pitch motion for the target search.
  Note wild = note_at_midi(1, 0, 100, 60.0);
  wild.expression.drift_cents = 20000.0f;
  const std::vector<Note> lead = {wild};
  const auto result = contrary_targets(lead, kCMajor, 62, 440.0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HarmonyErrorKind::Theory);
  EXPECT_EQ(result.error().display(),
            "invalid melody targets: notes need a nonempty span and a valid pitch motion");
}

}  // namespace
}  // namespace pitch_core::harmony_targets_test

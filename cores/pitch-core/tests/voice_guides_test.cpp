// Harmony targets from MIDI and chord guides, and the guide spans of a target list.
#include "pitch-core/voices/voice_guides.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "voice_fixtures.hpp"

namespace pitch_core::voice_guides_test {
namespace {

// Checks how lead notes combine with a MIDI guide or a chord progression into harmony targets, and
// how neighbouring targets join into guide spans. Leads are given as MIDI coordinates and turned
// into notes in Hz, then one of the guide functions is run on them. Most results are compared as
// whole target lists with exact float frequencies; failures are compared by their display text.
Note note_at_midi(std::uint64_t id, std::uint64_t start, std::uint64_t end, double midi) {
  return test::plain_note(id, start, end, static_cast<float>(test::midi_hz(midi)));
}

// Expected values come from harmony_target_frequency rather than midi_hz, so the exact comparisons
// do not hinge on a second formula rounding the same way. The result is dereferenced unchecked, so
// pass only pitches that convert.
float hz(std::uint8_t midi, double a4 = 440.0) { return *harmony_target_frequency(midi, a4); }

TEST(MidiGuideTargetsTest, OverlapsAreCutToEachLeadNote) {
  const NoteSequence lead =
      test::sequence_of({note_at_midi(1, 0, 100, 57.0), note_at_midi(2, 100, 200, 59.0),
                         note_at_midi(3, 250, 400, 60.0)});
  const std::vector<MidiGuideNote> guide = {
      test::guide_note(50, 150, 69),   // spans lead notes 1 and 2
      test::guide_note(200, 250, 72),  // ends exactly where note 3 starts
      test::guide_note(260, 270, 60),  // two guide notes inside note 3
      test::guide_note(280, 290, 62),
  };
  const auto targets = midi_guide_targets(lead, guide, 440.0);
  ASSERT_TRUE(targets.has_value()) << targets.error().display();
  // The guide note 50..150 is split at frame 100 into one target per lead note. The one at
  // 200..250 lies in the gap between notes 2 and 3 and, with half-open ranges, gives no target.
  const std::vector<HarmonyTarget> expected = {
      {NoteId{1}, 50, 100, 440.0f},
      {NoteId{2}, 100, 150, 440.0f},
      {NoteId{3}, 260, 270, hz(60)},
      {NoteId{3}, 280, 290, hz(62)},
  };
  EXPECT_EQ(*targets, expected);

  // MIDI 69 is the concert pitch itself, so the first target must follow the argument exactly.
  EXPECT_EQ((*midi_guide_targets(lead, guide, 432.0))[0].hz, 432.0f);
  // An empty lead or an empty guide is a success without targets, not an error.
  EXPECT_TRUE(midi_guide_targets(test::sequence_of({}), guide, 440.0)->empty());
  EXPECT_TRUE(midi_guide_targets(lead, {}, 440.0)->empty());
  // 1e300 is finite as a double but far above the largest float, so this reaches the range check
  // of the conversion.
  EXPECT_EQ(test::outcome(midi_guide_targets(lead, guide, 1e300)),
            "invalid harmony voice: harmony target frequency outside f32 PCM range");
}

TEST(ChordGuideTargetsTest, Examples) {
  struct Case {
    const char* name;
    Note lead;
    std::vector<ChordRegion> progression;
    // Signed semitones from the lead: the sign picks the side, the size the pitch aimed at. From
    // 60, a value of 3 aims at 63, and under A minor the nearest tone above the lead is 64.
    std::int8_t preferred;
    std::vector<HarmonyTarget> expected;
  };
  const auto region = [](std::uint64_t s, std::uint64_t e, harmony_core::PitchClass root,
                         harmony_core::ChordQuality q) {
    return test::chord_region(s, e, root, q);
  };
  ChordRegion c_over_d =
      region(0, 100, harmony_core::PitchClass::C, harmony_core::ChordQuality::Major);
  // D is no tone of C major, so the expected 62 can only come from the bass. Without it the
  // nearest tone above 60 would be 64.
  c_over_d.chord.bass = harmony_core::PitchClass::D;
  // Frames without a region take the lead plus the preferred interval on a whole MIDI note: 60.3
  // with 4 gives 64. The edge of a region splits the target even when both sides get the same
  // pitch, as in the last case, where 60 + 7 = 67 is also the G of C major.
  const std::vector<Case> cases = {
      // Half covered: the chromatic default before the region, A minor's E4 under it.
      {"half covered",
       note_at_midi(1, 0, 200, 60.0),
       {region(100, 300, harmony_core::PitchClass::A, harmony_core::ChordQuality::Minor)},
       3,
       {{NoteId{1}, 0, 100, hz(63)}, {NoteId{1}, 100, 200, hz(64)}}},
      // E4 itself would be nearest to the preferred F4 but is not above the lead.
      {"strictly above",
       note_at_midi(2, 0, 100, 64.0),
       {region(0, 100, harmony_core::PitchClass::C, harmony_core::ChordQuality::Major)},
       1,
       {{NoteId{2}, 0, 100, hz(67)}}},
      {"below",
       note_at_midi(3, 0, 100, 60.0),
       {region(0, 100, harmony_core::PitchClass::C, harmony_core::ChordQuality::Major)},
       -5,
       {{NoteId{3}, 0, 100, hz(55)}}},
      // The bass of a slash chord is a chord tone too.
      {"slash bass", note_at_midi(4, 0, 100, 60.0), {c_over_d}, 2, {{NoteId{4}, 0, 100, hz(62)}}},
      {"no progression", note_at_midi(5, 0, 100, 60.3), {}, 4, {{NoteId{5}, 0, 100, hz(64)}}},
      // A region around the note and a gap after it.
      {"region then gap",
       note_at_midi(6, 0, 100, 60.0),
       {region(0, 60, harmony_core::PitchClass::C, harmony_core::ChordQuality::Major)},
       7,
       {{NoteId{6}, 0, 60, hz(67)}, {NoteId{6}, 60, 100, hz(67)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto targets =
        chord_guide_targets(test::sequence_of({c.lead}), c.progression, c.preferred, 440.0);
    ASSERT_TRUE(targets.has_value()) << targets.error().display();
    EXPECT_EQ(*targets, c.expected);
  }
}

TEST(ChordGuideTargetsTest, RegionsAreFoundForEveryLeadNote) {
  // Two notes under one region and a third under the next; the cursor must not pass a
  // region that still governs the following note.
  const NoteSequence lead =
      test::sequence_of({note_at_midi(1, 0, 100, 60.0), note_at_midi(2, 100, 200, 62.0),
                         note_at_midi(3, 200, 300, 64.0)});
  const std::vector<ChordRegion> progression = {
      test::chord_region(0, 200, harmony_core::PitchClass::C, harmony_core::ChordQuality::Major),
      test::chord_region(200, 300, harmony_core::PitchClass::G, harmony_core::ChordQuality::Major)};
  // Four semitones up aims at 64, 66 and 68. The last two are not tones of their chords and must
  // move to 67, so a lost region would leave pitch class 6 or 8 and fail below.
  const auto targets = chord_guide_targets(lead, progression, 4, 440.0);
  ASSERT_TRUE(targets.has_value()) << targets.error().display();
  ASSERT_EQ(targets->size(), 3u);
  for (const HarmonyTarget& t : *targets) {
    // Turns Hz back into a MIDI coordinate. It is rounded before the modulo because a float
    // frequency rarely lands on a whole number.
    const double midi = 69.0 + 12.0 * std::log2(t.hz / 440.0);
    const int pc = static_cast<int>(std::lround(midi)) % 12;
    if (t.start < 200) {
      EXPECT_TRUE(pc == 0 || pc == 4 || pc == 7) << "C major tone expected, got " << midi;
    } else {
      EXPECT_TRUE(pc == 7 || pc == 11 || pc == 2) << "G major tone expected, got " << midi;
    }
  }
}

TEST(ChordGuideTargetsTest, NoEligibleTarget) {
  struct Case {
    const char* name;
    double lead_midi;
    std::int8_t preferred;
    harmony_core::PitchClass root;
  };
  // The lead's own pitch never counts, which matters in the last case: 125 is F, a tone of C sharp
  // major, and the next one up would be 128.
  const std::vector<Case> cases = {
      {"nothing above 127", 127.0, 3, harmony_core::PitchClass::C},
      {"nothing below 0", 0.0, -3, harmony_core::PitchClass::C},
      // 126 and 127 are F sharp and G: no tone of C sharp major.
      {"no chord tone in range", 125.0, 1, harmony_core::PitchClass::Cs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NoteSequence lead = test::sequence_of({note_at_midi(9, 0, 100, c.lead_midi)});
    const std::vector<ChordRegion> progression = {
        test::chord_region(0, 100, c.root, harmony_core::ChordQuality::Major)};
    EXPECT_EQ(test::outcome(chord_guide_targets(lead, progression, c.preferred, 440.0)),
              test::no_target_text(9));
  }
}

TEST(GuideSpansTest, OnlyExactlyAdjacentTargetsMerge) {
  const auto spans_of = [](std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
    std::vector<HarmonyTarget> targets;
    // Note and pitch are the same throughout, so the ranges alone decide what merges.
    for (const auto& [s, e] : ranges) targets.push_back({NoteId{1}, s, e, 440.0f});
    return guide_spans(targets);
  };
  EXPECT_EQ(spans_of({{0, 100}, {100, 250}}), (std::vector<GuideSpan>{{0, 250}}));
  EXPECT_EQ(spans_of({{0, 100}, {120, 200}}), (std::vector<GuideSpan>{{0, 100}, {120, 200}}));
  // Overlapping targets stay apart as well: spans join only where one end equals the next start.
  EXPECT_EQ(spans_of({{0, 100}, {50, 150}}), (std::vector<GuideSpan>{{0, 100}, {50, 150}}));
  EXPECT_EQ(spans_of({{0, 10}, {10, 20}, {20, 30}, {40, 50}}),
            (std::vector<GuideSpan>{{0, 30}, {40, 50}}));
  EXPECT_TRUE(spans_of({}).empty());
}

}  // namespace
}  // namespace pitch_core::voice_guides_test

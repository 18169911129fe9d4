/*
 * Checks how alignment_time_map turns saved note matches into time map markers, each pairing a
 * source frame with the render frame it lands on. Tests build matches with match, wrap them in a
 * 10000-frame recording with saved, request a map for a frame range, and compare the marker list
 * or the exact error text. Expected positions accumulate from left to right, so a changed note
 * length or gap also shifts the markers after it. Later tests cover refused ranges, refused
 * stretches and arithmetic that leaves 64 bits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alignment_fixtures.hpp"
#include "pitch-core/alignment/alignment_warp.hpp"

namespace pitch_core::alignment_warp_test {
namespace {

using Markers = std::vector<resample_core::WarpMarker>;

// Both sides get the same 440 and 0.9, so a test's timing result depends on the spans and the
// status alone. The offset of 100 keeps reference ids distinct from the small recording ids used
// here.
ReferenceMatch match(std::uint64_t id, SourceSpan recording, SourceSpan reference,
                     MatchStatus status = MatchStatus::Matched) {
  ReferenceMatch m;
  m.recording = {NoteId{id}, recording, 440.0f, 0.9f};
  m.status = status;
  // These two statuses carry no reference note, so the reference span is ignored and a caller may
  // pass {}.
  if (status == MatchStatus::Unmatched || status == MatchStatus::ManualSkip) return m;
  m.reference = MelodyObservation{NoteId{100 + id}, reference, 440.0f, 0.9f};
  m.octave_shift = 0;
  if (status != MatchStatus::Manual) m.confidence = status == MatchStatus::Matched ? 0.9f : 0.1f;
  return m;
}

SavedAlignment saved(std::vector<ReferenceMatch> matches, float strength = 1.0f,
                     std::uint32_t reference_rate = 48000) {
  SavedAlignment a;
  a.source_rate = 48000;
  a.source_frames = 10000;
  a.reference_rate = reference_rate;
  a.reference_frames = 1'000'000;
  a.config = test::config();
  // The strength must be set after the shared config is assigned, because that assignment would
  // overwrite it.
  a.config.timing_strength = strength;
  a.matches = std::move(matches);
  return a;
}

Markers markers_of(const resample_core::TimeMap& map) {
  return {map.markers().begin(), map.markers().end()};
}

// Two consecutive matched notes: the first is 1201 reference frames long, and the
// reference rests 1299 frames between them where the take rests 1000.
std::vector<ReferenceMatch> two_notes() {
  return {match(1, {1000, 2000}, {1000, 2201}), match(2, {3000, 4000}, {3500, 4500})};
}

TEST(AlignmentTimeMapTest, FullStrengthTakesTheReferenceLengthsAndGaps) {
  // The first note keeps its own start at 1000 and lasts 1201 frames, ending at 2201. The
  // reference gap of 1299 puts the second note at 3500, and its unchanged 1000 frames end at 4500.
  // The 6000 frames after it keep their length, giving 10500.
  const auto map = alignment_time_map(saved(two_notes()), 0, 10000);
  ASSERT_TRUE(map.has_value()) << map.error().display();
  const Markers m = markers_of(*map);
  EXPECT_EQ(m, (Markers{{0, 0}, {1000, 1000}, {2000, 2201}, {3000, 3500}, {4000, 4500},
                        {10000, 10500}}));
  // The second note starts after the first by exactly the reference gap.
  EXPECT_EQ(m[3].render - m[2].render, 3500u - 2201u);
}

TEST(AlignmentTimeMapTest, HalfStrengthBlendsLengthsRoundingHalfUp) {
  // Note: (1000 + 1201) / 2 = 1100.5 -> 1101; gap: (1000 + 1299) / 2 = 1149.5 -> 1150.
  const auto map = alignment_time_map(saved(two_notes(), 0.5f), 0, 10000);
  ASSERT_TRUE(map.has_value()) << map.error().display();
  // The rounded lengths add up in turn: 1000 + 1101 = 2101, + 1150 = 3251, + 1000 = 4251, + 6000 =
  // 10251. Rounding down at either half would move the later markers by a frame.
  EXPECT_EQ(markers_of(*map), (Markers{{0, 0}, {1000, 1000}, {2000, 2101}, {3000, 3251},
                                       {4000, 4251}, {10000, 10251}}));
}

TEST(AlignmentTimeMapTest, ConvertsReferenceFramesToTheSourceRate) {
  // 44100 -> 48000: 100 frames are 108.84 (109), the gap 900 frames 979.59 (979 after both
  // ends are rounded: 1088 - 109).
  const auto map = alignment_time_map(
      saved({match(1, {1000, 1100}, {0, 100}), match(2, {2000, 2100}, {1000, 1100})}, 1.0f,
            44100),
      0, 10000);
  ASSERT_TRUE(map.has_value()) << map.error().display();
  // The second reference note converts to 1088 and 1197, so it is 109 frames long as well. From
  // the first note's end at 1109, the gap of 979 gives 2088, the note gives 2197, and the
  // remaining 7900 frames give 10097.
  EXPECT_EQ(markers_of(*map), (Markers{{0, 0}, {1000, 1000}, {1100, 1109}, {2000, 2088},
                                       {2100, 2197}, {10000, 10097}}));
}

TEST(AlignmentTimeMapTest, OnlyMatchedAndManualNotesMove) {
  const struct {
    MatchStatus status;
    bool moves;
  } cases[] = {
      {MatchStatus::Matched, true},         {MatchStatus::Manual, true},
      {MatchStatus::LowConfidence, false},  {MatchStatus::Unmatched, false},
      {MatchStatus::ManualSkip, false},
  };
  for (const auto& c : cases) {
    const auto map =
        alignment_time_map(saved({match(1, {1000, 2000}, {1000, 2201}, c.status)}), 0, 10000);
    ASSERT_TRUE(map.has_value()) << map.error().display();
    if (c.moves) {
      EXPECT_EQ(markers_of(*map), (Markers{{0, 0}, {1000, 1000}, {2000, 2201}, {10000, 10201}}));
    } else {
      // A note that does not move adds no markers of its own, so the map has just its two end
      // points.
      EXPECT_EQ(markers_of(*map), (Markers{{0, 0}, {10000, 10000}}));
    }
  }

  // A note between two matches keeps the recording's gap after it.
  const auto map = alignment_time_map(
      saved({match(1, {1000, 2000}, {1000, 2201}),
             match(2, {2200, 2300}, {}, MatchStatus::Unmatched),
             match(3, {3000, 4000}, {3500, 4500})}),
      0, 10000);
  ASSERT_TRUE(map.has_value()) << map.error().display();
  // The reference gap of 1299 applies only between neighbouring notes that both move. Here note 2
  // lies between them, so the take's 1000 frames are kept and note 3 starts at 2201 + 1000 = 3201.
  EXPECT_EQ(markers_of(*map), (Markers{{0, 0}, {1000, 1000}, {2000, 2201}, {3000, 3201},
                                       {4000, 4201}, {10000, 10201}}));
}

TEST(AlignmentTimeMapTest, GivesTheIdentityWhenNothingShouldMove) {
  SavedAlignment pitch_only = saved(two_notes());
  pitch_only.config.mode = ReferenceMode::PitchOnly;
  // The range between the notes holds no whole note, so its gap stays as recorded although the
  // reference gap is longer. In the last case the reference note sits 3000 frames later but has
  // the same length, which shows that a lone note's reference position does not move it.
  const struct {
    const char* name;
    SavedAlignment alignment;
    std::uint64_t start;
    std::uint64_t end;
  } cases[] = {
      {"strength 0", saved(two_notes(), 0.0f), 0, 10000},
      {"pitch only", pitch_only, 0, 10000},
      {"empty range", saved(two_notes()), 5000, 5000},
      {"range between the notes", saved(two_notes()), 2000, 3000},
      {"reference exactly like the take", saved({match(1, {1000, 2000}, {4000, 5000})}), 0,
       10000},
  };
  for (const auto& c : cases) {
    const auto map = alignment_time_map(c.alignment, c.start, c.end);
    ASSERT_TRUE(map.has_value()) << c.name;
    EXPECT_EQ(*map, resample_core::time_map_identity(c.end - c.start)) << c.name;
  }
}

TEST(AlignmentTimeMapTest, PositionsAreRelativeToTheRangeStart) {
  const auto map = alignment_time_map(saved(two_notes()), 500, 2500);
  ASSERT_TRUE(map.has_value()) << map.error().display();
  // Both columns count from frame 500: the first note starts at 1000 - 500 = 500 and ends at 500 +
  // 1201 = 1701. The 500 frames left after it end at 2201. The second note starts beyond the range
  // and has no effect.
  EXPECT_EQ(markers_of(*map), (Markers{{0, 0}, {500, 500}, {1500, 1701}, {2000, 2201}}));
}

TEST(AlignmentTimeMapTest, RefusesRangesOutsideTheRecordingOrThroughANote) {
  const std::string exceeds = "invalid reference alignment: timing range exceeds the recording";
  const std::string cuts = "invalid reference alignment: timing range cuts through a matched note";
  const struct {
    const char* name;
    std::uint64_t start;
    std::uint64_t end;
    const std::string& text;
  } cases[] = {
      {"end past the recording", 0, 10001, exceeds},
      {"reversed range", 6000, 5000, exceeds},
      {"start inside the first note", 1500, 10000, cuts},
      {"end inside the second note", 0, 3500, cuts},
      {"range inside one note", 1200, 1800, cuts},
  };
  for (const auto& c : cases) {
    const auto map = alignment_time_map(saved(two_notes()), c.start, c.end);
    ASSERT_FALSE(map.has_value()) << c.name;
    EXPECT_EQ(map.error().display(), c.text) << c.name;
  }
  // Touching a note's edges is fine.
  EXPECT_TRUE(alignment_time_map(saved(two_notes()), 1000, 4000).has_value());
}

TEST(AlignmentTimeMapTest, RefusesSegmentsBeyondTheSupportedStretch) {
  // The limits of 1/4 and 4 are inclusive and apply after strength is blended in: 100 frames
  // against 500 at half strength become 300, only 3 times. Gaps are checked like notes, so 1000
  // frames squeezed to 100 are refused. A gap whose reference length is zero is the exception and
  // is accepted.
  const struct {
    const char* name;
    std::vector<ReferenceMatch> matches;
    float strength;
    const char* text;  // nullptr: accepted
  } cases[] = {
      {"a note stretched 5 times", {match(1, {1000, 1100}, {1000, 1500})}, 1.0f,
       "time stretch on source frames 1000..1100 exceeds the supported 1/4 to 4 times duration"},
      {"a note stretched 4 times", {match(1, {1000, 1100}, {1000, 1400})}, 1.0f, nullptr},
      {"half of 5 times", {match(1, {1000, 1100}, {1000, 1500})}, 0.5f, nullptr},
      {"a note squeezed 5 times", {match(1, {1000, 1500}, {1000, 1100})}, 1.0f,
       "time stretch on source frames 1000..1500 exceeds the supported 1/4 to 4 times duration"},
      {"a gap squeezed 10 times",
       {match(1, {1000, 2000}, {1000, 2000}), match(2, {3000, 4000}, {2100, 3100})}, 1.0f,
       "time stretch on source frames 2000..3000 exceeds the supported 1/4 to 4 times duration"},
      {"a gap dropped entirely",
       {match(1, {1000, 2000}, {1000, 2000}), match(2, {3000, 4000}, {2000, 3000})}, 1.0f,
       nullptr},
  };
  for (const auto& c : cases) {
    const auto map = alignment_time_map(saved(c.matches, c.strength), 0, 10000);
    if (c.text == nullptr) {
      ASSERT_TRUE(map.has_value()) << c.name << ": " << map.error().display();
      // An accepted map must also pass the stretch library's own ratio check, so the two rules
      // have to agree, including on a dropped gap.
      EXPECT_TRUE(resample_core::time_map_check_ratio(*map).has_value()) << c.name;
    } else {
      ASSERT_FALSE(map.has_value()) << c.name;
      EXPECT_EQ(map.error().kind, AlignmentErrorKind::Stretch) << c.name;
      EXPECT_EQ(map.error().stretch.kind, resample_core::StretchErrorKind::UnsupportedRatio)
          << c.name;
      EXPECT_EQ(map.error().display(), c.text) << c.name;
    }
  }
}

TEST(AlignmentTimeMapTest, PositionsBeyond64BitsAreACapacityError) {
  // Converting 2^40 reference frames from a rate of 1 to almost 2^32 gives about 2^72, which does
  // not fit in 64 bits.
  SavedAlignment huge = saved({match(1, {1000, 2000}, {0, std::uint64_t{1} << 40})});
  huge.source_rate = 4'294'967'295u;
  huge.reference_rate = 1;
  SavedAlignment no_rate = saved(two_notes());
  // A reference rate of zero would be a zero divisor in the conversion, and it is reported with
  // the same capacity error.
  no_rate.reference_rate = 0;
  for (const SavedAlignment& a : {huge, no_rate}) {
    const auto map = alignment_time_map(a, 0, 10000);
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error().display(), "stretch result exceeds memory or integer position limits");
  }
}

}  // namespace
}  // namespace pitch_core::alignment_warp_test

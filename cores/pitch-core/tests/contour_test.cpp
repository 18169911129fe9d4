// PitchContour: construction checks, log-frequency lookups, voiced regions and the spans
// where two contours differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core {
namespace {

// Both ways of building a contour, from points and from a track, are expected to fail with this
// same text, so a change of wording shows up in two tests.
constexpr std::string_view kContourErrorText =
    "invalid pitch analysis input: invalid source-time pitch point order or extent";

// ContourPoint is initialised pitch first, position second. These two helpers take the position
// first, so the point lists below read in source order.
ContourPoint voiced(std::uint64_t pos, float hz) { return ContourPoint{hz, pos}; }
ContourPoint unvoiced(std::uint64_t pos) { return ContourPoint{std::nullopt, pos}; }

// Builds a contour that is expected to be valid. A rejected list records a test failure and yields
// an empty contour, so the calling test still runs to its end. With the defaults of 1000 frames at
// 1000 Hz the usable positions are 0 to 999.
PitchContour contour_of(std::vector<ContourPoint> points, std::uint64_t frames = 1000,
                        std::uint32_t rate = 1000) {
  auto built = pitch_contour_from_points(std::move(points), frames, rate);
  EXPECT_TRUE(built.has_value());
  return built.value_or(PitchContour{});
}

TEST(PitchContourTest, ConstructorChecksOrderAndExtent) {
  struct Case {
    const char* name;
    std::vector<ContourPoint> points;
    bool ok;
  };
  // The extent is exclusive: with 1000 source frames a point at 999 passes and one at 1000 fails.
  // Positions must grow strictly, whatever the voicing, so voiced and unvoiced at 5 are still a
  // duplicate. In the last case the final point, 20, is above both others, so looking at the first
  // and last point alone would miss the step from 10 back to 9.
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"last at frames - 1", {voiced(0, 100), voiced(999, 100)}, true},
      {"last at frames", {voiced(0, 100), voiced(1000, 100)}, false},
      {"same position twice", {voiced(5, 100), unvoiced(5)}, false},
      {"decreasing", {voiced(10, 100), voiced(9, 100), voiced(20, 100)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = pitch_contour_from_points(c.points, 1000, 44100);
    // Has to be fatal: the branches below read the value or the error, and each exists only in its
    // own outcome.
    ASSERT_EQ(built.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(built->points, c.points);
      EXPECT_EQ(built->source_frames, 1000u);
      EXPECT_EQ(built->source_rate, 44100u);
    } else {
      EXPECT_EQ(built.error().display(), kContourErrorText);
    }
  }
}

TEST(PitchContourTest, FromTrackTakesVoicedPitchAndPositions) {
  PitchTrack track = test::make_track({220.0f, std::nullopt, 230.0f}, 48000);
  track.frames[1].raw_pitch_hz = 500.0;  // the voiced decision counts, not the raw estimate
  auto contour = pitch_contour_from_track(track);
  ASSERT_TRUE(contour.has_value());
  EXPECT_EQ(contour->source_frames, track.source_frames);
  EXPECT_EQ(contour->source_rate, 48000u);
  // The fixture's frames lie 768 source frames apart at 48 kHz, which is 16 ms. The unvoiced frame
  // becomes a point without pitch and is not dropped; without it 220 Hz would glide into 230 Hz
  // across the gap.
  const std::vector<ContourPoint> expected = {voiced(0, 220.0f), unvoiced(768),
                                              voiced(1536, 230.0f)};
  EXPECT_EQ(contour->points, expected);

  PitchTrack outside = track;
  // One past the last valid index. The positions still increase, so the extent check alone is what
  // rejects this track.
  outside.frames[2].source_position = outside.source_frames;
  EXPECT_EQ(pitch_contour_from_track(outside).error().display(), kContourErrorText);
}

TEST(PitchContourTest, EmptyTrackGivesEmptyContourWithoutPitch) {
  PitchTrack track = test::make_track({}, 48000);
  // The extent is set by hand because there is no frame to derive it from; the contour has to take
  // it over from the track.
  track.source_frames = 4800;
  auto contour = pitch_contour_from_track(track);
  ASSERT_TRUE(contour.has_value());
  EXPECT_TRUE(contour->points.empty());
  EXPECT_EQ(contour->source_frames, 4800u);
  EXPECT_EQ(contour->source_rate, 48000u);
  // Inside the source (0 to 4799) and at its end (4800) the answer is the same when there are no
  // points.
  for (std::uint64_t pos : {0u, 100u, 4799u, 4800u}) EXPECT_FALSE(pitch_at(*contour, pos));
}

TEST(PitchAtTest, InterpolatesOnTheCentsScaleAndHolds) {
  // One contour holding each kind of segment: a rise of two octaves from 100 to 200, a fall, a
  // voiced point before an unvoiced one, a gap from 400 to 499, two equal neighbours, and a last
  // point well before the end.
  const PitchContour c = contour_of({voiced(100, 100.0f), voiced(200, 400.0f),
                                     voiced(300, 300.0f), unvoiced(400), voiced(500, 250.0f),
                                     voiced(600, 250.0f), voiced(700, 123.456f)});
  struct Case {
    std::uint64_t pos;
    std::optional<double> hz;
  };
  // Interpolation is linear in log frequency. Position 150 is halfway from 100 Hz to 400 Hz, so
  // 100 x 4^0.5 = 200, where a straight line in hertz would give 250. Position 125 is a quarter of
  // the way: 100 x 4^0.25 = 141.42.
  const std::vector<Case> cases = {
      {0, std::nullopt},                 // before the first point
      {99, std::nullopt},
      {150, 200.0},                      // geometric midpoint of 100 and 400
      {125, 141.4213562373095},          // quarter point: 100 x 2^(1/2)
      {350, 300.0},                      // held before an unvoiced point
      {399, 300.0},
      {400, std::nullopt},               // the unvoiced point itself
      {450, std::nullopt},
      {550, 250.0},                      // equal neighbours hold
      {999, 123.456f},                   // the last point holds to the end
      {1000, std::nullopt},              // at source_frames
      {5000, std::nullopt},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.pos);
    const std::optional<float> got = pitch_at(c, c2.pos);
    ASSERT_EQ(got.has_value(), c2.hz.has_value());
    if (c2.hz) {
      // Floats near 300 are about 3e-5 apart, so this tolerance in hertz covers rounding and
      // little more.
      EXPECT_NEAR(*got, *c2.hz, 1e-4);
    }
  }
  // Exact on a point, bit for bit, also where the next point differs.
  EXPECT_EQ(pitch_at(c, 700), 123.456f);
  EXPECT_EQ(pitch_at(c, 200), 400.0f);
  // A value with no round binary form. Sending it through a logarithm and back could change its
  // last bit, so the exact comparison shows that a lookup on a point returns the stored pitch.
  const float odd = 0.1f + 261.6255653f;
  const PitchContour exact = contour_of({voiced(10, odd), voiced(20, 500.0f)});
  EXPECT_EQ(pitch_at(exact, 10), odd);
}

TEST(PitchAtTest, AWalkWithACursorReadsWhatALookupReads) {
  const PitchContour c = contour_of({voiced(100, 100.0f), voiced(200, 400.0f),
                                     voiced(300, 300.0f), unvoiced(400), voiced(500, 250.0f),
                                     voiced(600, 250.0f), voiced(700, 123.456f)});
  // Growing, standing, going back, jumping far ahead and past the end; and from cursors
  // that point anywhere, also past the points.
  const std::uint64_t walk[] = {0,   99,  100, 150, 150, 199, 200, 201, 450, 120, 130, 399,
                                400, 401, 550, 610, 700, 701, 999, 5,   999, 1000, 2000, 250};
  // One cursor lives through the whole walk, so each lookup starts from whatever the previous one
  // left behind. It may only affect speed, not the result.
  std::size_t cursor = 0;
  for (const std::uint64_t pos : walk) {
    EXPECT_EQ(pitch_at(c, pos, cursor), pitch_at(c, pos)) << pos;
    // Fresh starting cursors: the first point, the unvoiced point (3), the last point (6) and an
    // index far beyond the seven points.
    for (std::size_t start : {std::size_t{0}, std::size_t{3}, std::size_t{6}, std::size_t{99}}) {
      EXPECT_EQ(pitch_at(c, pos, start), pitch_at(c, pos)) << pos << " from " << start;
    }
  }
  // With no points even a small cursor is out of range; the lookup must give no pitch instead of
  // indexing the list.
  std::size_t none = 5;
  EXPECT_FALSE(pitch_at(contour_of({}), 10, none).has_value());
}

TEST(PitchAtTest, InterpolationThatIsNotPositiveAndFiniteGivesNoPitch) {
  // Pitches are not checked by the contour; only interpolated values are.
  const PitchContour c =
      contour_of({voiced(0, 0.0f), voiced(100, 100.0f), voiced(200, -5.0f), voiced(300, 10.0f)});
  EXPECT_FALSE(pitch_at(c, 50).has_value());   // 0 x 2^inf
  EXPECT_EQ(pitch_at(c, 100), 100.0f);
  EXPECT_FALSE(pitch_at(c, 150).has_value());  // log of a negative ratio
  EXPECT_EQ(pitch_at(c, 200), -5.0f);          // a point's own value is returned as is
}

// A voiced frame covers the source up to the next frame's position. In the inner run, frames 1 and
// 2 give [256, 768) and frame 4 gives [1024, 1280). With four frames the source ends at 1024, so a
// run that reaches the last frame closes there.
TEST(VoicedRegionsTest, RunsOfVoicedFrames) {
  const std::optional<float> v = 200.0f;
  const std::optional<float> u;
  struct Case {
    const char* name;
    std::vector<std::optional<float>> pitches;
    std::vector<SourceSpan> regions;
  };
  // Frames sit every 256 source frames at 16 kHz; the source ends one hop after the last.
  const std::vector<Case> cases = {
      {"none voiced", {u, u, u}, {}},
      {"empty track", {}, {}},
      {"inner run", {u, v, v, u, v, u}, {{256, 768}, {1024, 1280}}},
      {"last voiced runs to the end", {v, u, v, v}, {{0, 256}, {512, 1024}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(voiced_regions(test::make_track(c.pitches)), c.regions);
  }
}

TEST(DifferingSpansTest, ContourWithItselfIsEmpty) {
  const PitchContour c =
      contour_of({voiced(0, 100.0f), voiced(300, 400.0f), unvoiced(500), voiced(600, 90.0f)});
  EXPECT_TRUE(differing_spans(c, c).empty());
  EXPECT_TRUE(differing_spans(PitchContour{}, PitchContour{}).empty());
}

// The extra point at 499 pins 200 Hz right up to the change. Without it the pitch would glide from
// 0 to 500 and the difference would not start at 500. The last point then holds, so the span runs
// to the source end at 1000. Floats near 200 Hz are about 0.00013 cents apart, fine enough to tell
// 0.0045 and 0.0056 from the limit.
TEST(DifferingSpansTest, ToleranceIsFiveThousandthsOfACent) {
  const PitchContour base = contour_of({voiced(0, 200.0f)});
  const PitchContour within = contour_of(
      {voiced(0, 200.0f), voiced(499, 200.0f), voiced(500, test::hz_at(200.0f, 0.0045))});
  const PitchContour beyond = contour_of(
      {voiced(0, 200.0f), voiced(499, 200.0f), voiced(500, test::hz_at(200.0f, 0.0056))});
  EXPECT_TRUE(differing_spans(base, within).empty());
  EXPECT_EQ(differing_spans(base, beyond), (std::vector<SourceSpan>{{500, 1000}}));
}

TEST(DifferingSpansTest, VoicedAgainstUnvoicedIsNoDifference) {
  const PitchContour a = contour_of({voiced(0, 200.0f), voiced(500, 200.0f)});
  // From 200 to 499 only the first contour has a pitch. A difference needs a pitch on both sides,
  // which is also why an empty contour differs from nothing.
  const PitchContour b = contour_of({voiced(0, 200.0f), unvoiced(200), voiced(500, 200.0f)});
  EXPECT_TRUE(differing_spans(a, b).empty());
  EXPECT_TRUE(differing_spans(a, contour_of({})).empty());
}

TEST(DifferingSpansTest, MergesTouchingIntervalsAndChecksBothEnds) {
  const PitchContour flat = contour_of({voiced(0, 200.0f)});
  // [300, 400) and [400, 600) differ and touch; [600, 800) is equal again; [800, 900)
  // differs only at its last frame, through the interpolation toward 900.
  const PitchContour other =
      contour_of({voiced(0, 200.0f), voiced(299, 200.0f), voiced(300, 210.0f),
                  voiced(400, 220.0f), voiced(600, 200.0f), voiced(800, 200.0f),
                  voiced(900, 300.0f), voiced(950, 200.0f)});
  // Whole intervals between points are reported: [800, 900) counts in full although both contours
  // read 200 Hz at 800, and it joins [900, 950). From 950 both hold 200 Hz again. Both sources
  // have the same length, so swapping the arguments changes nothing.
  const std::vector<SourceSpan> expected = {{300, 600}, {800, 950}};
  EXPECT_EQ(differing_spans(flat, other), expected);
  EXPECT_EQ(differing_spans(other, flat), expected);
}

TEST(DifferingSpansTest, CoversOnlyTheFirstContoursSource) {
  const PitchContour shorter = contour_of({voiced(0, 200.0f)}, 500);
  const PitchContour longer = contour_of({voiced(0, 300.0f), voiced(800, 300.0f)}, 1000);
  // The pitches differ everywhere, yet the span stops at 500, where the first source ends; the
  // second contour's point at 800 plays no part. A first source of zero frames leaves nothing to
  // cover.
  EXPECT_EQ(differing_spans(shorter, longer), (std::vector<SourceSpan>{{0, 500}}));
  EXPECT_TRUE(differing_spans(contour_of({}, 0), longer).empty());
}

TEST(ContourEqualityTest, ComparesPositionsVoicingAndPitch) {
  const PitchContour a = contour_of({voiced(0, 200.0f), unvoiced(10)});
  EXPECT_TRUE(contour_points_equal(a, a));
  // The three unequal contours each depart from the first in one way: voicing at 10, position 11
  // instead of 10, and a missing second point.
  EXPECT_FALSE(contour_points_equal(a, contour_of({voiced(0, 200.0f), voiced(10, 200.0f)})));
  EXPECT_FALSE(contour_points_equal(a, contour_of({voiced(0, 200.0f), unvoiced(11)})));
  EXPECT_FALSE(contour_points_equal(a, contour_of({voiced(0, 200.0f)})));
  // Different time bases: the point lists still compare equal.
  EXPECT_TRUE(contour_points_equal(a, contour_of({voiced(0, 200.0f), unvoiced(10)}, 20, 8000)));
  // A NaN pitch can be built because construction checks positions only. NaN is unequal to itself,
  // so such a contour does not even equal itself.
  const PitchContour nan = contour_of({voiced(0, std::nanf(""))});
  EXPECT_FALSE(contour_points_equal(nan, nan));
}

}  // namespace
}  // namespace pitch_core

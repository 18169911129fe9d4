/*
 * Checks what note_expression derives from a stretch of a pitch track: centre, confidence, source
 * curve, drift, modulation, vibrato and glide. Synthetic pitches are built in cents around a base
 * frequency, turned into a track by the shared fixtures, and mostly passed through a helper that
 * analyses a note starting at source position 0. Tests that need an offset span or a refusal call
 * note_expression directly. Because the curves are known sums of a line and a sine or an
 * alternating wobble, the expected values follow by arithmetic, and the tolerances leave room for
 * the line fit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pitch-core/notes/note_expression.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core::note_expression_test {
namespace {

using Pitches = std::vector<std::optional<float>>;

constexpr std::uint64_t kHop = 256;  // the fixture tracks' source clock equals the analysis clock

// `frames` frames of a vibrato around `base` with the given period (in frames) and depth,
// plus `rise` cents spread linearly over the note.
Pitches vibrato_pitches(std::size_t frames, double period_frames, double depth_cents,
                        double rise_cents = 0.0, float base = 220.0f) {
  Pitches p;
  for (std::size_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k);
    // Needs at least two frames: with one, the rise term divides 0 by 0 and the pitch becomes NaN,
    // even for a rise of 0.
    const double cents = depth_cents * std::sin(test::kTwoPi * t / period_frames) +
                         rise_cents * t / static_cast<double>(frames - 1);
    p.push_back(test::hz_at(base, cents));
  }
  return p;
}

// Frames lie at 0, 256, 512 and so on, so an end of `frames` x 256 takes in exactly that many. A
// refusal is recorded as a test failure and an empty Note is returned, so the caller never reads a
// missing value.
Note analyse(const PitchTrack& track, std::uint64_t frames, std::optional<float> center = {}) {
  auto note = note_expression(track, NoteId{5}, 0, frames * kHop, center);
  EXPECT_TRUE(note) << note.error().display();
  return note ? *note : Note{};
}

// Sorted, the four voiced pitches are 100, 200, 300 and 400, and index 4 / 2 = 2 picks 300; the
// middle two are not averaged to 250. With three pitches, index 1 is the plain median.
TEST(NoteExpressionTest, CentreIsTheUpperMiddleVoicedPitch) {
  EXPECT_EQ(analyse(test::make_track({400.0f, 100.0f, std::nullopt, 300.0f, 200.0f}), 5).center,
            300.0f);
  EXPECT_EQ(analyse(test::make_track({300.0f, 100.0f, 200.0f}), 3).center, 200.0f);
}

TEST(NoteExpressionTest, NoteCoversTheFramesInsideItsSpan) {
  const PitchTrack track = test::make_track({100.0f, 110.0f, std::nullopt, 130.0f, 140.0f});
  // Frames sit at 0, 256, 512, 768 and 1024. The start of 300 drops the first two and the
  // exclusive end drops the last, yet the range stays as given instead of moving to 512. The
  // unvoiced frame remains in the curve as an empty point.
  const auto note = note_expression(track, NoteId{9}, 300, 1024, std::nullopt);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->id, NoteId{9});
  EXPECT_EQ(note->range, (SourceSpan{300, 1024}));
  const std::vector<PitchPoint> curve = {{512, std::nullopt}, {768, 130.0f}};
  EXPECT_EQ(note->source_curve, curve);
  EXPECT_EQ(note->center, 130.0f);
}

TEST(NoteExpressionTest, ConfidenceCountsUnvoicedFramesAsZero) {
  PitchTrack track = test::make_track({200.0f, std::nullopt, 200.0f, std::nullopt, 200.0f,
                                       std::nullopt, 200.0f, std::nullopt, 200.0f, std::nullopt});
  // Unvoiced frames carry 0.3 so that a plain mean would show up as 0.55; counted as zero they
  // give 5 x 0.8 / 10 = 0.4.
  for (PitchFrame& f : track.frames) f.confidence = f.pitch ? 0.8f : 0.3f;
  EXPECT_FLOAT_EQ(analyse(track, 10).confidence, 0.4f);
}

TEST(NoteExpressionTest, UnvoicedSpanNeedsAManualCentre) {
  const PitchTrack track = test::make_track(Pitches(6, std::nullopt));
  const auto refused = note_expression(track, NoteId{1}, 0, 6 * kHop, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid vocal note input: note range needs voiced analysis or a manually chosen "
            "center");

  // A manual centre makes the span acceptable without inventing data: the six curve points are
  // kept and the confidence is still 0.
  const Note note = analyse(track, 6, 250.0f);
  EXPECT_EQ(note.center, 250.0f);
  EXPECT_EQ(note.confidence, 0.0f);
  EXPECT_EQ(note.source_curve.size(), 6u);
  EXPECT_EQ(note.expression, NoteExpression{});
}

TEST(NoteExpressionTest, CentreOrVoicedPitchThatIsNotPositiveAndFiniteIsRefused) {
  const PitchTrack track = test::make_track({200.0f, 210.0f, 220.0f});
  // The track is voiced, so no manual centre is needed here, but one that is supplied is still
  // checked instead of being dropped in favour of the measured pitch.
  for (float bad : {0.0f, -0.0f, -220.0f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    const auto r = note_expression(track, NoteId{1}, 0, 3 * kHop, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "invalid vocal note input: invalid note, analysis data or identifier");
  }
  // Track validation leaves the voiced value alone; the note analysis does not.
  PitchTrack odd = track;
  odd.frames[1].pitch = -5.0f;
  ASSERT_TRUE(validate_pitch_track(odd));
  const auto r = note_expression(odd, NoteId{1}, 0, 3 * kHop, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, kInvalidNoteReason);
}

TEST(NoteExpressionTest, SteadyVibratoIsMeasured) {
  const struct {
    double period_frames;  // at 16 ms frames
    double depth;
    float rate_hz;
  } cases[] = {
      {10.0, 50.0, 6.25f},      // 1 / (0.016 x 10)
      {12.0, 80.0, 5.208333f},  // 1 / (0.016 x 12)
      {16.0, 30.0, 3.90625f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period_frames);
    const Note note =
        analyse(test::make_track(vibrato_pitches(120, c.period_frames, c.depth)), 120);
    // ASSERT, not EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(note.expression.vibrato);
    EXPECT_FLOAT_EQ(note.expression.vibrato->rate_hz, c.rate_hz);
    EXPECT_NEAR(note.expression.vibrato->depth_cents, c.depth, 0.02 * c.depth);
    // The RMS of a sine is its depth over the square root of 2: 50 cents gives about 35.4, checked
    // to within 1 cent.
    EXPECT_NEAR(note.expression.modulation_rms_cents, c.depth / std::sqrt(2.0), 0.02 * c.depth);
    // The line fitted through whole periods of a sine still tilts a little.
    EXPECT_NEAR(note.expression.drift_cents, 0.0, 0.2 * c.depth);
    EXPECT_EQ(note.expression.vibrato->onset, 0u);
    EXPECT_FALSE(note.expression.glide);
  }
}

TEST(NoteExpressionTest, VibratoOnsetFollowsAFlatStart) {
  Pitches p(40, 220.0f);
  const Pitches swing = vibrato_pitches(80, 10.0, 60.0);
  p.insert(p.end(), swing.begin(), swing.end());
  const Note note = analyse(test::make_track(p), 120);
  ASSERT_TRUE(note.expression.vibrato);
  EXPECT_FLOAT_EQ(note.expression.vibrato->rate_hz, 6.25f);
  // The first ten-frame window loud enough starts a few frames before the swing does.
  EXPECT_GE(note.expression.vibrato->onset, 30 * kHop);
  EXPECT_LE(note.expression.vibrato->onset, 40 * kHop);
}

TEST(NoteExpressionTest, VibratoNeedsEveryFrameVoicedAndEnoughLength) {
  Pitches gap = vibrato_pitches(120, 10.0, 100.0);
  gap[60].reset();
  const Note with_gap = analyse(test::make_track(gap), 120);
  EXPECT_FALSE(with_gap.expression.vibrato);
  // The missing frame rules out vibrato but not the modulation figure: a 100-cent sine has an RMS
  // near 70.7.
  EXPECT_GT(with_gap.expression.modulation_rms_cents, 60.0f);

  // 0.34 s at 16 ms frames needs 22 frames (21 x 0.016 = 0.336).
  EXPECT_FALSE(analyse(test::make_track(vibrato_pitches(21, 10.0, 100.0)), 21).expression.vibrato);
  const Note long_enough = analyse(test::make_track(vibrato_pitches(22, 10.0, 100.0)), 22);
  ASSERT_TRUE(long_enough.expression.vibrato);
  EXPECT_FLOAT_EQ(long_enough.expression.vibrato->rate_hz, 6.25f);
}

// A depth of 10 cents has an RMS of about 7.1, just under the limit. The slow swing has about 57,
// so it is loud enough and is turned down for its period of 40 x 0.016 = 0.64 s, or 1.56 Hz.
TEST(NoteExpressionTest, SmallOrIrregularModulationIsNoVibrato) {
  // Under 8 cents RMS.
  EXPECT_FALSE(analyse(test::make_track(vibrato_pitches(120, 10.0, 10.0)), 120).expression.vibrato);
  // A swing slower than 3.5 Hz (period 40 frames) correlates negatively at every lag
  // searched.
  EXPECT_FALSE(analyse(test::make_track(vibrato_pitches(120, 40.0, 80.0)), 120).expression.vibrato);
}

// A 20-frame note (too short for a vibrato search) rising by `rise` cents with every
// other frame `wobble` cents off the line.
Pitches rising(double rise, double wobble) {
  Pitches p;
  for (std::size_t k = 0; k < 20; ++k) {
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    // Twenty frames span 19 steps. The wobble moves the ends too: a rise of 200 with a wobble of
    // 40 starts at +40 and finishes at 200 - 40 = 160 cents.
    p.push_back(test::hz_at(200.0f, rise * static_cast<double>(k) / 19.0 + sign * wobble));
  }
  return p;
}

TEST(NoteExpressionTest, GlideTable) {
  const struct {
    double rise;
    double wobble;
    bool glide;
  } cases[] = {
      {200.0, 0.0, true},    {-200.0, 0.0, true},   {200.0, 40.0, true},
      {200.0, 60.0, false},  // RMS of 48 cents or more: not a glide
      {100.0, 0.0, false},   // a slope of at most 120 cents
      {-121.0, 0.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rise << " " << c.wobble);
    const Pitches p = rising(c.rise, c.wobble);
    const Note note = analyse(test::make_track(p), 20);
    // The alternating wobble tilts the fitted line, so the tolerance grows with it: 0.05 x 200 +
    // 0.2 x 40 = 18 cents.
    EXPECT_NEAR(note.expression.drift_cents, c.rise, 0.05 * std::fabs(c.rise) + 0.2 * c.wobble);
    EXPECT_NEAR(note.expression.modulation_rms_cents, c.wobble, 2.0);
    ASSERT_EQ(note.expression.glide.has_value(), c.glide);
    if (c.glide) {
      // The glide holds the end frames' own pitches, wobble included, not the ends of the fitted
      // line.
      EXPECT_EQ(*note.expression.glide, (Glide{*p.front(), *p.back()}));
    }
    EXPECT_FALSE(note.expression.vibrato);
  }
}

TEST(NoteExpressionTest, GlideTakesTheFirstAndLastVoicedFrames) {
  Pitches p = rising(300.0, 0.0);
  p.front().reset();
  p.back().reset();
  const Note note = analyse(test::make_track(p), 20);
  ASSERT_TRUE(note.expression.glide);
  // Frames 1 and 18 are 17 steps apart, so about 268 of the 300 cents remain, still well over the
  // 120-cent limit.
  EXPECT_EQ(*note.expression.glide, (Glide{*p[1], *p[18]}));
}

TEST(NoteExpressionTest, VibratoExcludesGlide) {
  // A steep rise whose residual is a clean vibrato: the glide test alone would pass.
  const Note note = analyse(test::make_track(vibrato_pitches(120, 10.0, 30.0, 1000.0)), 120);
  EXPECT_TRUE(note.expression.vibrato);
  EXPECT_FALSE(note.expression.glide);
  // The rise is reported as drift even though no glide is: vibrato suppresses the glide, not the
  // slope.
  EXPECT_NEAR(note.expression.drift_cents, 1000.0, 10.0);
}

// One point defines no slope, so the expression must equal the default one, while the centre is
// still measured.
TEST(NoteExpressionTest, SingleVoicedFrameHasNoDrift) {
  const Note note = analyse(test::make_track({std::nullopt, 200.0f, std::nullopt}), 3);
  EXPECT_EQ(note.center, 200.0f);
  EXPECT_EQ(note.expression, NoteExpression{});
}

}  // namespace
}  // namespace pitch_core::note_expression_test

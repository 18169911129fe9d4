#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pitch-core/notes/vibrato.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core {
namespace {

constexpr VibratoLags kLags16ms{1, 7, 18};

std::vector<float> sine_cents(std::size_t n, double period, double depth, double base = 6000.0) {
  std::vector<float> c(n);
  for (std::size_t i = 0; i < n; ++i) {
    c[i] =
        static_cast<float>(base + depth * std::sin(test::kTwoPi * static_cast<double>(i) / period));
  }
  return c;
}

TEST(VibratoLagsTest, FollowFrameLength) {
  EXPECT_EQ(vibrato_lags(0.016f), kLags16ms);
  // 4 ms frames are decimated by 2: T = 8 ms, lags round(14.7) and round(35.7).
  EXPECT_EQ(vibrato_lags(0.004f), (VibratoLags{2, 15, 36}));
  EXPECT_EQ(vibrato_lags(0.0f).lag_max, 0u);
  EXPECT_EQ(vibrato_lags(std::numeric_limits<float>::quiet_NaN()).lag_max, 0u);
}

TEST(VibratoAtTest, SinusoidalSwingIsFoundWithItsPeriod) {
  // +-100 cents, 10 frames per period; b with exactly 10 frames before it, and deep inside
  // a long run.
  const std::vector<float> c = sine_cents(21, 10.0, 100.0);
  EXPECT_EQ(vibrato_at(kLags16ms, c, 10, 100.0f), (VibratoHit{true, 10}));
  const std::vector<float> long_run = sine_cents(200, 10.0, 100.0);
  for (std::size_t b : {20u, 57u, 100u, 150u}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(vibrato_at(kLags16ms, long_run, b, 100.0f), (VibratoHit{true, 10}));
  }
  const std::vector<float> slower = sine_cents(200, 15.0, 90.0);
  EXPECT_EQ(vibrato_at(kLags16ms, slower, 100, 100.0f), (VibratoHit{true, 15}));
}

TEST(VibratoAtTest, DecimatedRunReportsPeriodInFrames) {
  // 4 ms frames, step 2: a 40-frame period is a lag of 20 decimated frames.
  const std::vector<float> c = sine_cents(400, 40.0, 100.0);
  EXPECT_EQ(vibrato_at(vibrato_lags(0.004f), c, 200, 100.0f), (VibratoHit{true, 40}));
}

TEST(VibratoAtTest, TooCloseToEitherEndIsNotFound) {
  const std::vector<float> c = sine_cents(100, 10.0, 100.0);
  EXPECT_FALSE(vibrato_at(kLags16ms, c, 6, 100.0f).found);   // 6 frames before b
  EXPECT_FALSE(vibrato_at(kLags16ms, c, 94, 100.0f).found);  // 6 frames from b on
  EXPECT_FALSE(vibrato_at(kLags16ms, c, 100, 100.0f).found);  // b outside the run
  EXPECT_FALSE(vibrato_at(VibratoLags{0, 7, 18}, c, 50, 100.0f).found);
}

TEST(VibratoAtTest, SmallSwingIsNeverVibrato) {
  const std::vector<float> c = sine_cents(200, 10.0, 50.0);
  for (std::size_t b = 0; b < c.size(); ++b) EXPECT_FALSE(vibrato_at(kLags16ms, c, b, 100.0f).found);
}

TEST(VibratoAtTest, CleanStepIsNotVibrato) {
  std::vector<float> c(80, 6000.0f);
  for (std::size_t i = 40; i < c.size(); ++i) c[i] = 6200.0f;
  for (std::size_t b = 30; b <= 50; ++b) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(vibrato_at(kLags16ms, c, b, 100.0f).found);
  }
}

TEST(VibratoAtTest, LevelShiftUnderVibratoIsANoteChange) {
  // The same swing, but the second half sits 150 cents higher: with change_cents 100 the
  // shift exceeds 0.85 x 100 at every lag.
  std::vector<float> c = sine_cents(120, 10.0, 100.0);
  for (std::size_t i = 60; i < c.size(); ++i) c[i] += 150.0f;
  EXPECT_FALSE(vibrato_at(kLags16ms, c, 60, 100.0f).found);
}

// A note over [start, start + frames x 160) on a 16 kHz source with one curve point
// every 160 frames (10 ms) and a vibrato of `rate` Hz in its expression.
Note vibrato_note(double rate, double a, double b, float drift, std::uint64_t start = 3200) {
  Note note = test::plain_note(1, start, start + 100 * 160, 220.0f);
  note.expression.drift_cents = drift;
  note.expression.vibrato = Vibrato{start, static_cast<float>(rate), 40.0f};
  const double span = 100.0 * 160.0;
  for (std::uint64_t i = 0; i < 100; ++i) {
    const double offset = static_cast<double>(i * 160);
    const double tau = offset / 16000.0;
    const double f = static_cast<double>(static_cast<float>(rate));
    const double cents = a * std::sin(test::kTwoPi * f * tau) +
                         b * std::cos(test::kTwoPi * f * tau) +
                         (offset / span - 0.5) * static_cast<double>(drift);
    note.source_curve.push_back(
        PitchPoint{start + i * 160, static_cast<float>(220.0 * std::exp2(cents / 1200.0))});
  }
  return note;
}

TEST(FitNoteVibratoTest, RecoversSineAndCosineAroundTheDriftLine) {
  const struct {
    double rate, a, b;
    float drift;
  } cases[] = {{5.5, 30.0, 0.0, 0.0f}, {6.0, 30.0, -20.0, 80.0f}, {4.0, -12.5, 45.0, -150.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const VibratoFit fit = fit_note_vibrato(vibrato_note(c.rate, c.a, c.b, c.drift), 16000);
    EXPECT_NEAR(fit.a, c.a, 0.01);
    EXPECT_NEAR(fit.b, c.b, 0.01);
    EXPECT_EQ(fit.rate, static_cast<double>(static_cast<float>(c.rate)));
  }
}

TEST(FitNoteVibratoTest, UnvoicedPointsAreSkipped) {
  Note note = vibrato_note(5.5, 30.0, 10.0, 0.0f);
  for (std::size_t i = 0; i < note.source_curve.size(); i += 3) note.source_curve[i].pitch.reset();
  const VibratoFit fit = fit_note_vibrato(note, 16000);
  EXPECT_NEAR(fit.a, 30.0, 0.01);
  EXPECT_NEAR(fit.b, 10.0, 0.01);
}

TEST(FitNoteVibratoTest, NoFitIsAllZero) {
  const VibratoFit none{};
  Note without = vibrato_note(5.5, 30.0, 0.0, 0.0f);
  without.expression.vibrato.reset();
  EXPECT_EQ(fit_note_vibrato(without, 16000), none);

  Note unvoiced = vibrato_note(5.5, 30.0, 0.0, 0.0f);
  for (PitchPoint& p : unvoiced.source_curve) p.pitch.reset();
  EXPECT_EQ(fit_note_vibrato(unvoiced, 16000), none);

  // One point cannot fix a phase: the determinant is 0.
  Note single = vibrato_note(5.5, 30.0, 0.0, 0.0f);
  single.source_curve.resize(1);
  EXPECT_EQ(fit_note_vibrato(single, 16000), none);

  // A source rate of 0 has no time axis.
  EXPECT_EQ(fit_note_vibrato(vibrato_note(5.5, 30.0, 0.0, 0.0f), 0), none);

  // A rate that is not finite makes the determinant NaN, which counts as degenerate.
  for (float rate : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Note odd = vibrato_note(5.5, 30.0, 0.0, 0.0f);
    odd.expression.vibrato->rate_hz = rate;
    EXPECT_EQ(fit_note_vibrato(odd, 16000), none);
  }
}

}  // namespace
}  // namespace pitch_core

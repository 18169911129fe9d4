/*
 * Tests a compressor's control path: settings are sanitised, turned into per-frame coefficients in
 * a DynamicsRecord, and stepped with a linear detector level until the envelope, a negative number
 * of dB, follows the static curve. dynamics_configure has to come first, as it returns a record
 * with zeroed state and with hold, range limit and program release off; tests then switch those on
 * by writing the record's fields. The update functions recompute the coefficients but keep that
 * state.
 */
#include "fx-core/units/dynamics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fx_core::dynamics_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Expected one-pole coefficient for a time constant: 5 ms at 48 kHz is 240 frames, so each frame
// covers 1 - exp(-1/240) = 0.00416 of the remaining distance.
double coefficient(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

float amplitude_of_db(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

TEST(DynamicsSettings, NonfiniteTakesTheDefaultThenEveryFieldIsClamped) {
  struct Case {
    const char* name;
    DynamicsSettings given, want;
  };
  // Replacing nonfinite values has to come before clamping: a threshold of +inf becomes the
  // default -20, whereas clamping first would give the upper limit of 0.
  const Case cases[] = {
      {"all NaN", {kNan, kNan, kNan, kNan, kNan, kNan}, {-20, 4, 10, 120, 6, 0}},
      {"all +inf", {kInf, kInf, kInf, kInf, kInf, kInf}, {-20, 4, 10, 120, 6, 0}},
      {"all -inf", {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf}, {-20, 4, 10, 120, 6, 0}},
      {"below", {-200, 0.5F, 0.001F, 0.5F, -1, -30}, {-120, 1, 0.01F, 1, 0, -24}},
      {"above", {3, 1000, 2000, 9000, 60, 60}, {0, 100, 1000, 5000, 48, 48}},
      {"inside", {-33, 2.5F, 3, 250, 12, 4}, {-33, 2.5F, 3, 250, 12, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DynamicsSettings s = c.given;
    const DynamicsRecord r = dynamics_configure(s, 48000.0F);
    // Sanitising writes back into the caller's struct as well as into the record, so both copies
    // are checked.
    const DynamicsSettings* both[] = {&s, &r.settings};
    for (const DynamicsSettings* got : both) {
      EXPECT_EQ(got->threshold_db, c.want.threshold_db);
      EXPECT_EQ(got->ratio, c.want.ratio);
      EXPECT_EQ(got->attack_ms, c.want.attack_ms);
      EXPECT_EQ(got->release_ms, c.want.release_ms);
      EXPECT_EQ(got->knee_db, c.want.knee_db);
      EXPECT_EQ(got->makeup_db, c.want.makeup_db);
    }
  }
}

TEST(DynamicsConfigure, DerivesCoefficientsAtTheClampedRate) {
  struct Case {
    float given_rate;
    double rate;
  };
  // A rate below 1000 rises to 1000, and a nonfinite one becomes 1000 too.
  const Case cases[] = {{48000.0F, 48000.0}, {44100.0F, 44100.0}, {500.0F, 1000.0},
                        {kNan, 1000.0},      {kInf, 1000.0},      {-kInf, 1000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given_rate);
    DynamicsSettings s{-18, 3, 5, 200, 6, 6};
    const DynamicsRecord r = dynamics_configure(s, c.given_rate);
    EXPECT_EQ(r.sample_rate, static_cast<float>(c.rate));
    EXPECT_NEAR(r.attack_coefficient, coefficient(0.005, c.rate), 2e-7);
    EXPECT_NEAR(r.release_coefficient, coefficient(0.2, c.rate), 2e-7);
    // The slow release runs at four times the release time, here 4 * 200 ms = 0.8 s.
    EXPECT_NEAR(r.slow_release_coefficient, coefficient(0.8, c.rate), 2e-7);
    EXPECT_NEAR(r.program_coefficient, coefficient(0.12, c.rate), 2e-7);
    EXPECT_NEAR(r.makeup_gain, std::pow(10.0, 6.0 / 20.0), 1e-6);
    EXPECT_EQ(r.envelope_db, 0.0F);
    EXPECT_EQ(r.hold_length, 0U);
    EXPECT_EQ(r.hold_counter, 0U);
    EXPECT_EQ(r.range_db, 0.0F);
    EXPECT_EQ(r.program_amount, 0.0F);
    EXPECT_EQ(r.program_state, 0.0F);
  }
  // The shortest attack still gives a usable coefficient (time floored at 1 microsecond).
  DynamicsSettings fast{-20, 4, 0.01F, 1, 0, 0};
  const DynamicsRecord r = dynamics_configure(fast, 48000.0F);
  EXPECT_NEAR(r.attack_coefficient, coefficient(1e-5, 48000.0), 2e-7);
}

TEST(DynamicsStaticCurve, KneeAndThresholdEdges) {
  const DynamicsSettings soft{-20, 4, 10, 120, 6, 0};
  const DynamicsSettings hard{-20, 4, 10, 120, 0, 0};
  const DynamicsSettings unity{-20, 1, 10, 120, 6, 0};
  struct Case {
    const char* name;
    const DynamicsSettings* s;
    float level, want;
  };
  // For ratio 4 the slope is 1/4 - 1 = -0.75 dB per dB over. The 6 dB knee spans -23 to -17 and
  // follows -0.75 * (over + 3)^2 / 12: -0.5625 at the threshold and -2.25 at its end, where it
  // meets the straight line.
  const Case cases[] = {
      {"below the knee", &soft, -30, 0},
      {"knee start (over = -knee/2) is the straight line", &soft, -23, 0},
      {"at the threshold inside the knee", &soft, -20, -0.75F * 9.0F / 12.0F},
      {"knee end (over = knee/2) is the straight line", &soft, -17, -0.75F * 3.0F},
      {"above", &soft, 0, -15},
      {"hard knee at the threshold", &hard, -20, 0},
      {"hard knee above", &hard, -8, -9},
      {"ratio 1", &unity, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(dynamics_static_curve(*c.s, c.level), c.want);
  }
}

float settle(DynamicsRecord& r, float detector, int frames) {
  for (int i = 0; i < frames; ++i) dynamics_record_step(r, detector);
  return r.envelope_db;
}

TEST(DynamicsRecord, SettlesOnTheStaticCurve) {
  // -20 dB threshold, ratio 4: a steady -5 dB input is 15 dB over and is reduced by
  // 11.25 dB to -16.25 dB; a steady 0 dB input comes out at -15 dB.
  struct Case {
    float input_db, reduction_db, output_db;
  };
  for (const auto& c : {Case{-5, -11.25F, -16.25F}, Case{0, -15, -15}, Case{-40, 0, -40}}) {
    SCOPED_TRACE(c.input_db);
    DynamicsSettings s{-20, 4, 10, 120, 6, 0};
    DynamicsRecord r = dynamics_configure(s, 48000.0F);
    const float amplitude = amplitude_of_db(c.input_db);
    // 48000 frames are 100 attack times of 10 ms, so what is left of the approach is far below the
    // tolerance.
    EXPECT_NEAR(settle(r, amplitude, 48000), c.reduction_db, 1e-3);
    const double out = amplitude * dynamics_record_gain(r);
    EXPECT_NEAR(20.0 * std::log10(out), c.output_db, 1e-3);
  }
}

TEST(DynamicsRecord, NonfiniteDetectorReadsAsSilence) {
  DynamicsSettings s{-20, 4, 10, 120, 6, 6};
  DynamicsRecord r = dynamics_configure(s, 48000.0F);
  settle(r, 1.0F, 4800);
  ASSERT_LT(r.envelope_db, -10.0F);
  // NaN and infinity both read as -120 dB, so the reduction releases instead of sticking.
  settle(r, kNan, 24000);
  // Each half second is about 4.2 release times of 120 ms. One alone would leave 15 * exp(-4.17) =
  // 0.23 dB of reduction, so the -0.01 limit is met only if NaN and infinity both release.
  settle(r, kInf, 24000);
  EXPECT_GT(r.envelope_db, -0.01F);
  EXPECT_NEAR(dynamics_record_gain(r), std::pow(10.0, 6.0 / 20.0), 1e-3);
}

TEST(DynamicsRecord, HoldsForExactlyTheHoldLengthThenReleases) {
  DynamicsSettings s{-20, 4, 0.01F, 120, 0, 0};
  DynamicsRecord r = dynamics_configure(s, 48000.0F);
  r.hold_length = 480;  // 10 ms at 48 kHz
  settle(r, 1.0F, 200);
  const float held = r.envelope_db;
  for (int i = 0; i < 480; ++i) {
    dynamics_record_step(r, 0.0F);
    ASSERT_EQ(r.envelope_db, held) << "frame " << i;
  }
  // The loud frames keep the hold loaded, the 480 silent ones use it up, and frame 481 is the
  // first to move towards 0.
  dynamics_record_step(r, 0.0F);
  EXPECT_GT(r.envelope_db, held);
}

TEST(DynamicsRecord, RangeLimitsTheReduction) {
  DynamicsSettings s{-40, 10, 1, 120, 0, 0};
  DynamicsRecord r = dynamics_configure(s, 48000.0F);
  // The curve asks for 40 * (1 - 1/10) = 36 dB, which the limit cuts to 6. range_db is positive
  // although the envelope is negative, and its initial 0 means no limit.
  r.range_db = 6.0F;
  EXPECT_NEAR(settle(r, 1.0F, 48000), -6.0F, 1e-4);
}

TEST(DynamicsRecord, ProgramReleaseSlowsDeepReduction) {
  DynamicsSettings s{-40, 20, 1, 50, 0, 0};
  DynamicsRecord plain = dynamics_configure(s, 48000.0F);
  DynamicsRecord program = plain;
  program.program_amount = 1.0F;
  settle(plain, 1.0F, 48000);
  settle(program, 1.0F, 48000);
  EXPECT_NEAR(program.program_state, 1.0F, 1e-3);  // 38 dB of reduction is well past 12 dB
  // 2400 frames are one release time of 50 ms: the plain record falls from 38 to about 14 dB of
  // reduction, while the slow 200 ms release would leave nearly 30.
  settle(plain, 0.0F, 2400);
  settle(program, 0.0F, 2400);
  EXPECT_LT(program.envelope_db, plain.envelope_db - 10.0F);
}

TEST(DynamicsRecord, UpdatesKeepStateAndTheStoredRate) {
  DynamicsSettings s{-20, 4, 10, 120, 6, 0};
  DynamicsRecord r = dynamics_configure(s, 44100.0F);
  r.hold_length = 100;
  r.range_db = 20.0F;
  r.program_amount = 0.5F;
  settle(r, 1.0F, 4410);
  const DynamicsRecord before = r;

  // Values go in as threshold, ratio, attack, release, knee, makeup. No rate is passed, so the
  // coefficients come from the stored 44100.
  multiband_band_settings(r, -30, kNan, 2, 400, kInf, 3);
  EXPECT_EQ(r.settings.threshold_db, -30.0F);
  EXPECT_EQ(r.settings.ratio, 4.0F);
  EXPECT_EQ(r.settings.knee_db, 6.0F);
  EXPECT_EQ(r.sample_rate, 44100.0F);
  EXPECT_NEAR(r.attack_coefficient, coefficient(0.002, 44100.0), 2e-7);
  EXPECT_NEAR(r.release_coefficient, coefficient(0.4, 44100.0), 2e-7);
  EXPECT_NEAR(r.slow_release_coefficient, coefficient(1.6, 44100.0), 2e-7);
  EXPECT_NEAR(r.makeup_gain, std::pow(10.0, 3.0 / 20.0), 1e-6);
  EXPECT_EQ(r.envelope_db, before.envelope_db);
  EXPECT_EQ(r.program_state, before.program_state);
  EXPECT_EQ(r.hold_counter, before.hold_counter);
  EXPECT_EQ(r.hold_length, 100U);
  EXPECT_EQ(r.range_db, 20.0F);
  EXPECT_EQ(r.program_amount, 0.5F);

  // The record update sanitises the caller's copy in place as well.
  DynamicsSettings wild{kNan, 0, 0, 0, -3, 99};
  dynamics_record_update(r, wild);
  // NaN gives the default -20, not the -30 the record held until now.
  EXPECT_EQ(wild.threshold_db, -20.0F);
  EXPECT_EQ(wild.ratio, 1.0F);
  EXPECT_EQ(wild.makeup_db, 48.0F);
  EXPECT_EQ(r.settings.attack_ms, 0.01F);
}

}  // namespace
}  // namespace fx_core::dynamics_test

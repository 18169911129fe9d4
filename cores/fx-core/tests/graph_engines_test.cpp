/*
 * Drives the processing engines directly, without a graph around them: a listen blend, a chorus, a
 * peak limiter and a stereo imager. Each engine is created from settings and a sample rate, then
 * fed with samples that advance its internal state, so the order of the calls within a test
 * matters. The checks cover how bad settings are replaced, which outputs must match bit for bit,
 * and what remains after an update or a reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx-core/graph/graph_engines.hpp"

namespace fx_core::graph_engines_test {
namespace {

const float kNanF = std::numeric_limits<float>::quiet_NaN();
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(CompressorListenBlend, EndsAreExact) {
  const std::pair<float, float> pair{0.3F, -0.7F};
  // One channel is NaN on purpose: multiplying it by a weight of 0 would still give NaN, so the
  // end of the blend has to skip it.
  const std::pair<float, float> listen{kNanF, 0.1F};
  EXPECT_EQ(compressor_listen_blend(0.0F, listen, pair), pair);  // a NaN listen pair never leaks
  EXPECT_EQ(compressor_listen_blend(1.0F, {0.2F, 0.1F}, pair), (std::pair{0.2F, 0.1F}));
  // Halfway gives the mean of each channel: (0.1 + 0.3) / 2 is 0.2 and (0.1 - 0.7) / 2 is -0.3.
  const auto half = compressor_listen_blend(0.5F, {0.1F, 0.1F}, pair);
  EXPECT_FLOAT_EQ(half.first, 0.2F);
  EXPECT_FLOAT_EQ(half.second, -0.3F);
}

TEST(GraphChorusEngine, SettingsAreSanitised) {
  ChorusSettings s;
  s.voices = 0;
  // NaN is replaced by a fixed fallback, whereas finite values outside the range move to the
  // nearest limit, as the zero voices here and the second group below do.
  s.rate_hz = kNanF;
  s.base_delay_ms = kNanF;
  EXPECT_EQ(chorus_sanitize(s).voices, 1U);
  EXPECT_EQ(chorus_sanitize(s).rate_hz, 0.8F);
  EXPECT_EQ(chorus_sanitize(s).base_delay_ms, 14.0F);
  s.voices = 7;
  s.rate_hz = 100.0F;
  s.excursion_ms = 40.0F;
  EXPECT_EQ(chorus_sanitize(s).voices, 4U);
  EXPECT_EQ(chorus_sanitize(s).rate_hz, 16.0F);
  EXPECT_EQ(chorus_sanitize(s).excursion_ms, 12.0F);
}

TEST(GraphChorusEngine, LineHolds60msAndResetSilences) {
  GraphChorusEngine e = chorus_engine_create(chorus_default_settings(), 48000.0F);
  // 60 ms at 48 kHz is 2880 frames, and the line holds 8 more. With a NaN rate the length is 60 +
  // 8, which is what 1000 Hz would give.
  EXPECT_EQ(e.line.samples.size(), 2888U);
  EXPECT_EQ(chorus_engine_create({}, kNanF).line.samples.size(), 68U);
  std::vector<float> x(4800);
  // The sine starts at exactly 0, so the dry level is checked further down on sample 1.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.01F * static_cast<float>(i));
  std::vector<float> first = x;
  chorus_engine_process(e, first);
  EXPECT_GT(e.nonzero, 0U);
  // Dry until the shortest voice delay has passed: mix 0.35 of silence.
  EXPECT_FLOAT_EQ(first[1], 0.65F * x[1]);
  chorus_engine_reset(e);
  EXPECT_EQ(e.nonzero, 0U);
  std::vector<float> again = x;
  chorus_engine_process(e, again);
  // Exact equality means that the reset has to restore everything that shapes the output, not just
  // empty the delay line.
  EXPECT_EQ(again, first);
}

TEST(PeakLimiter, RatioOneNeverCompressesAndTheGuardHoldsTheCeiling) {
  PeakLimiterSettings s;
  s.compressor = 1;
  s.ratio = 1.0F;
  // The input lies far above this threshold, so a ratio other than 1 would change the level. The
  // ceiling of 1.0 stays out of the way of a 0.5 peak.
  s.threshold_db = -60.0F;
  s.ceiling = 1.0F;
  PeakLimiter l = peak_limiter_new(s, 48000.0F);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(peak_limiter_tick(l, 0.5F, -0.25F).first, 0.5F);
  s.ceiling = 0.5F;
  // The settings change on a running limiter, and the loop checks from the very first tick, so the
  // new ceiling has to hold at once.
  peak_limiter_update(l, s);
  for (int i = 0; i < 100; ++i) {
    const auto [a, b] = peak_limiter_tick(l, 0.9F, -0.9F);
    EXPECT_LE(std::fabs(a), 0.5F);
    EXPECT_LE(std::fabs(b), 0.5F);
  }
  // A NaN in one channel must leave both outputs finite.
  const auto [a, b] = peak_limiter_tick(l, kNanF, 0.1F);
  EXPECT_TRUE(std::isfinite(a) && std::isfinite(b));
}

TEST(StereoImager, NeutralSettingsTakeTheFastPath) {
  const std::vector<double> neutral = {1.5, 0, 0, 0, 3500, 0, 0, 0};
  StereoImager im = stereo_imager_new(neutral, 48000.0F);
  const float l = 0.3F;
  const float r = -0.1F;
  // Mid is 0.1 and side is 0.2 times the width of 1.5, about 0.3, giving roughly 0.4 and -0.2. The
  // comparison is exact, so the operations here must keep the same order as in the imager.
  const float m = (l + r) / 2.0F;
  const float s = (l - r) / 2.0F * 1.5F;
  const auto out = stereo_imager_tick(im, l, r);
  EXPECT_EQ(out.first, m + s);
  EXPECT_EQ(out.second, m - s);
}

TEST(StereoImager, MonitorShowsMidOrSide) {
  struct Case {
    double monitor;
    float left, right;
  };
  // Input (0.5, 0.1): mid 0.3, side 0.2.
  for (const Case& c : {Case{1.0, 0.3F, 0.3F}, Case{2.0, 0.2F, 0.2F}}) {
    StereoImager im = stereo_imager_new(std::vector<double>{1, 0, 0, 0, 3500, 0, c.monitor, 0}, 48000.0F);
    const auto [l, r] = stereo_imager_tick(im, 0.5F, 0.1F);
    EXPECT_FLOAT_EQ(l, c.left) << c.monitor;
    EXPECT_FLOAT_EQ(r, c.right) << c.monitor;
  }
}

TEST(StereoImager, BassMonoRemovesLowSideContent) {
  StereoImager im = stereo_imager_new(std::vector<double>{1, 300, 1, 0, 3500, 0, 0, 0}, 48000.0F);
  double side_energy = 0.0;
  for (int i = 0; i < 48000; ++i) {
    const float x = std::sin(2.0F * 3.14159265F * 40.0F * static_cast<float>(i) / 48000.0F);
    const auto [l, r] = stereo_imager_tick(im, x, -x);  // pure side at 40 Hz
    // The first half second is skipped while the filters settle. Side is (l - r) / 2, hence the
    // division of the square by 4. The input has a mean side power of 0.5, so the bound below asks
    // for a drop of about 37 dB.
    if (i >= 24000) side_energy += static_cast<double>(l - r) * (l - r) / 4.0;
  }
  EXPECT_LT(side_energy / 24000.0, 1e-4);
  // The list holds two NaN entries and nothing more. Both fall back to neutral values, and the
  // missing shelf frequency takes its default too.
  const StereoImagerSettings nan = stereo_imager_settings(std::vector<double>{kNan, kNan}, 48000.0);
  EXPECT_EQ(nan.width, 1.0);
  EXPECT_EQ(nan.cutoff_hz, 0.0);
  EXPECT_EQ(nan.shelf_hz, 3500.0);
}

}  // namespace
}  // namespace fx_core::graph_engines_test

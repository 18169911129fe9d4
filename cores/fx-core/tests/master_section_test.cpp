/*
 * Checks the master section's peak guard in its two modes, its level ramp and the true-peak meter.
 * Configuring picks the mode, limits and level target; master_dynamics_process then works in place
 * on the buffers and returns the block's readings, while master_gain_process applies the level
 * separately. Guard state and delayed samples carry over between calls, so the later steps of a
 * test build on the earlier ones.
 */
#include "fx-core/units/master_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fx_signals.hpp"

namespace fx_core {
namespace {

TEST(PeakGuard, InstantAttackClipsAtTheCeilingThenReleases) {
  MasterSection m = master_section_new(48000.0F);
  EXPECT_EQ(m.guard.ceiling, 0.95F);
  // One gain serves both channels and is set by the louder one: 0.95 / 1.2 = 0.7916667, which
  // takes the right sample from 0.3 to 0.2375.
  const auto [l, r] = peak_detector_tick(m.guard, 1.2F, 0.3F);
  EXPECT_FLOAT_EQ(l, 0.95F);
  EXPECT_FLOAT_EQ(r, 0.2375F);
  EXPECT_FLOAT_EQ(m.guard.gain, 0.7916667F);
  // The release is a one-pole glide with a 60 ms time constant, 2880 frames here, so each frame
  // covers about 0.035% of the remaining distance to 1.
  const float fraction = 1.0F - std::exp(-1.0F / (0.06F * 48000.0F));
  float gain = m.guard.gain;
  int frames = 0;
  while (m.guard.gain < 1.0F && frames < 100000) {
    peak_detector_tick(m.guard, 0.0F, 0.0F);
    const float expected = gain + (1.0F - gain) * fraction;
    if (m.guard.gain != 1.0F) {
      ASSERT_FLOAT_EQ(m.guard.gain, expected) << frames;
    } else {
      // Snapped past the threshold, or the single-precision step had stalled.
      EXPECT_TRUE(expected > 0.999998987F || expected == gain) << expected;
    }
    // Each expected value starts from the guard's own last gain, so rounding differences don't
    // build up over the thousands of frames.
    gain = m.guard.gain;
    ++frames;
  }
  EXPECT_EQ(m.guard.gain, 1.0F);
  // Non-finite samples read as silence.
  const auto [a, b] = peak_detector_tick(m.guard, NAN, -INFINITY);
  EXPECT_EQ(a, 0.0F);
  EXPECT_EQ(b, 0.0F);
}

TEST(PeakGuard, HoldKeepsTheGainForTheHoldLength) {
  MasterSection m = master_section_new(48000.0F);
  PeakGuardSettings s;
  s.hold_ms = 1.0F;  // 48 frames
  master_guard_configure(m, true, s, 1.0F);
  EXPECT_EQ(m.guard.hold_length, 48U);
  peak_detector_tick(m.guard, 2.0F, 0.0F);
  const float held = m.guard.gain;
  // The peak frame itself isn't counted: 48 silent frames keep the gain bit for bit, and the next
  // one starts the release.
  for (int i = 0; i < 48; ++i) {
    peak_detector_tick(m.guard, 0.0F, 0.0F);
    ASSERT_EQ(m.guard.gain, held);
  }
  peak_detector_tick(m.guard, 0.0F, 0.0F);
  EXPECT_GT(m.guard.gain, held);
}

TEST(MasterSection, LiveModeReadingsAndBypass) {
  MasterSection m = master_section_new(48000.0F);
  std::vector<float> l = {1.2F, 0.1F}, r = {0.3F, 0.1F};
  // Bypass leaves the buffers untouched, which is why the next call can limit the same samples.
  auto reading = master_dynamics_process(m, l, r, true);
  EXPECT_EQ(reading.true_peak_present, 0U);
  EXPECT_EQ(reading.smallest_gain, 1.0F);
  EXPECT_EQ(l[0], 1.2F);
  reading = master_dynamics_process(m, l, r, false);
  EXPECT_FLOAT_EQ(l[0], 0.95F);
  EXPECT_FLOAT_EQ(reading.smallest_gain, 0.7916667F);
  EXPECT_EQ(master_latency(m), 0U);

  PeakGuardSettings s;
  // Disabling must also drop the reduction left by the 1.2 peak, or later audio would stay turned
  // down.
  master_guard_configure(m, false, s, 1.0F);
  EXPECT_EQ(m.guard.gain, 1.0F);
  l = {3.0F};
  r = {3.0F};
  reading = master_dynamics_process(m, l, r, false);
  EXPECT_EQ(l[0], 3.0F);
  EXPECT_EQ(reading.smallest_gain, 1.0F);
}

TEST(MasterSection, TruePeakModeKeepsItsLatencyWhetherOrNotItLimits) {
  MasterSection m = master_section_new(48000.0F);
  PeakGuardSettings s;
  s.mode = GuardMode::TruePeak;
  master_guard_configure(m, false, s, 1.0F);
  // The latency follows the mode and not the enabled flag, so switching the limiter on or off
  // doesn't shift the audio in time.
  EXPECT_EQ(master_latency(m), 384U);
  std::vector<float> empty;
  // An empty block has no samples to measure, so the readings are the neutral ones: peak 0 and
  // gain 1.
  auto reading = master_dynamics_process(m, empty, empty, false);
  EXPECT_EQ(reading.true_peak_present, 1U);
  EXPECT_EQ(reading.true_peak, 0.0F);
  EXPECT_EQ(reading.smallest_gain, 1.0F);

  // Disabled: the input delayed by 384 frames, untouched even when loud.
  std::vector<float> in = test_support::sine(2000, 440.0, 48000.0, 1.5);
  std::vector<float> l = in, r = in;
  reading = master_dynamics_process(m, l, r, false);
  EXPECT_EQ(reading.smallest_gain, 1.0F);
  EXPECT_GT(reading.true_peak, 1.4F);
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(l[i], i < 384 ? 0.0F : in[i - 384]) << i;
  }

  // Enabled: limited under the ceiling after the same latency.
  master_guard_configure(m, true, s, 1.0F);
  // Only the last block's reading is checked, once 6000 frames have gone through the limiter. A
  // 1.5 peak needs a gain of about 0.95 / 1.5 = 0.63, hence the 0.7 bound.
  for (int block = 0; block < 4; ++block) {
    l = in;
    r = in;
    reading = master_dynamics_process(m, l, r, false);
  }
  EXPECT_LT(reading.smallest_gain, 0.7F);
  EXPECT_LE(reading.true_peak, 0.95F);
  // Bypass outputs the delayed input while the limiter keeps running.
  for (int block = 0; block < 2; ++block) {
    l = in;
    r = in;
    reading = master_dynamics_process(m, l, r, true);
  }
  EXPECT_EQ(reading.smallest_gain, 1.0F);
  // Frame 1000 lies past the delay, so it comes from this same block, at input frame 616.
  EXPECT_EQ(l[1000], in[1000 - 384]);
}

TEST(MasterSection, ModeChangeStartsFromSilenceAndLevelRamps) {
  MasterSection m = master_section_new(48000.0F);
  std::vector<float> l(500, 0.5F), r(500, 0.5F);
  master_dynamics_process(m, l, r, false);
  PeakGuardSettings s;
  s.mode = GuardMode::TruePeak;
  s.ceiling_db = NAN;
  master_guard_configure(m, true, s, 0.5F);
  EXPECT_EQ(s.ceiling_db, -0.445528F);  // sanitised in place
  l.assign(500, 0.5F);
  r.assign(500, 0.5F);
  // The first 384 frames would read 0.5 if the live block's audio had been kept. Frame 400 stays
  // at 0.5 and not 0.25 because the level target isn't applied in this stage.
  master_dynamics_process(m, l, r, false);
  for (std::size_t i = 0; i < 384; ++i) ASSERT_EQ(l[i], 0.0F);
  EXPECT_EQ(l[400], 0.5F);

  std::vector<float> a(20000, 1.0F), b(20000, 1.0F);
  master_gain_process(m, a, b);
  EXPECT_LT(a[0], 1.0F);
  EXPECT_NEAR(a[19999], 0.5F, 1e-5F);
}

TEST(TruePeakMeter, ReadsTheInterSamplePeakOfAQuarterRateSine) {
  TruePeakMeter meter = true_peak_filter_new();
  for (std::size_t n = 0; n < 25; ++n) {
    // The first phase of the table is a lone 1 at tap 12, so it passes the samples themselves
    // through; the other phases estimate the values between them.
    EXPECT_EQ(meter.table[n][0], n == 12 ? 1.0F : 0.0F);
  }
  float reading = 0.0F;
  for (int i = 0; i < 100; ++i) {
    // The 45 degree offset puts each sample at about 0.7071 in magnitude, while the wave peaks at
    // 1 between samples. A plain sample peak would read some 3 dB low.
    const double x = std::sin(std::numbers::pi / 2.0 * i + std::numbers::pi / 4.0);
    reading = true_peak_meter_tick(meter, static_cast<float>(x));
  }
  EXPECT_NEAR(reading, 1.0003F, 5e-4F);
}

}  // namespace
}  // namespace fx_core

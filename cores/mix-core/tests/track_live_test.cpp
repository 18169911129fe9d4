/*
 * Checks how track_live_apply turns a track's pan, high-pass and level into clamped settings, two
 * pan gains and a high-pass design, and that strip_meter_clear empties the peaks. Most cases start
 * from a fresh strip; the redesign test reuses one, because its result depends on the frequency
 * designed earlier.
 */
#include "mix-core/track_live.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace mix_core::track_live_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(TrackLive, PanGainsFollowTheConstantPowerLawWithACeiling) {
  struct Case {
    float pan;
    float left;
    float right;
  };
  // The gains are sqrt2 x cos and sqrt2 x sin of (pan + 1) x pi / 4, capped at 1.18. Pan 0.5 gives
  // the angle 3 pi / 8: left is about 0.541, and right would be 1.307 but is capped. Pan -7 acts
  // as -1 and NaN as centre.
  for (const Case& c : {Case{0.0f, 1.0f, 1.0f}, Case{-1.0f, 1.18f, 0.0f},
                        Case{0.5f, static_cast<float>(std::numbers::sqrt2 *
                                                      std::cos(3.0 * std::numbers::pi / 8.0)),
                             1.18f},
                        Case{1.0f, 0.0f, 1.18f}, Case{-7.0f, 1.18f, 0.0f},
                        Case{kNan, 1.0f, 1.0f}}) {
    TrackLive t = track_live_new(48000.0);
    track_live_apply(t, TrackLiveSettings{c.pan, 0.0f, 1.0f});
    EXPECT_NEAR(t.pan_left, c.left, 1e-6f) << c.pan;
    EXPECT_NEAR(t.pan_right, c.right, 1e-6f) << c.pan;
  }
  TrackLive t = track_live_new(48000.0);
  track_live_apply(t, TrackLiveSettings{0.5f, 0.0f, 1.0f});
  // Repeats the 0.5 case against a plain number, independent of the formula used in the table.
  EXPECT_NEAR(t.pan_left, 0.541f, 5e-4f);
}

TEST(TrackLive, ClampsLevelAndHighPass) {
  struct Case {
    TrackLiveSettings in;
    TrackLiveSettings out;
  };
  // Exactly 20 Hz stays on, while 19 turns the filter off. A NaN level becomes 0, not full level.
  for (const Case& c : {Case{{0.0f, 19.0f, 2.0f}, {0.0f, 0.0f, 1.0f}},
                        Case{{0.0f, 20.0f, -1.0f}, {0.0f, 20.0f, 0.0f}},
                        Case{{0.0f, 300.0f, 0.5f}, {0.0f, 260.0f, 0.5f}},
                        Case{{kNan, kNan, kNan}, {0.0f, 0.0f, 0.0f}}}) {
    TrackLive t = track_live_new(48000.0);
    track_live_apply(t, c.in);
    EXPECT_EQ(t.applied, c.out) << c.in.high_pass << " " << c.in.level;
  }
}

TEST(TrackLive, HighPassRedesignsOnlyOnAMoveAboveAQuarterHertz) {
  TrackLive t = track_live_new(48000.0);
  track_live_apply(t, TrackLiveSettings{0.0f, 19.0f, 1.0f});
  EXPECT_EQ(t.designed_hz, 0.0f);  // below 20 Hz: off, never designed
  EXPECT_EQ(t.high_pass.b0, 1.0f);

  track_live_apply(t, TrackLiveSettings{0.0f, 100.0f, 1.0f});
  EXPECT_EQ(t.designed_hz, 100.0f);
  const fx_core::BiquadCoefficients at_100 = fx_core::biquad_highpass(100.0, 48000.0, 0.707);
  EXPECT_EQ(t.high_pass.b0, at_100.b0);
  EXPECT_EQ(t.high_pass.a1, at_100.a1);

  track_live_apply(t, TrackLiveSettings{0.0f, 100.2f, 1.0f});
  // The move is 0.2 Hz, so the old design stays although the applied setting below already reports
  // 100.2.
  EXPECT_EQ(t.designed_hz, 100.0f);
  EXPECT_EQ(t.high_pass.a1, at_100.a1);
  EXPECT_EQ(t.applied.high_pass, 100.2f);

  // The distance is taken from the designed 100, not from the last applied 100.2: 0.3 triggers a
  // redesign where 0.1 would not. Slow drift in small steps therefore still reaches the filter.
  track_live_apply(t, TrackLiveSettings{0.0f, 100.3f, 1.0f});
  EXPECT_EQ(t.designed_hz, 100.3f);
  // The float literal matters: 100.3 as a double is a slightly different frequency, and the
  // comparison is exact.
  EXPECT_EQ(t.high_pass.a1, fx_core::biquad_highpass(100.3f, 48000.0, 0.707).a1);
}

TEST(TrackLive, MeterClearZeroesTheMeters) {
  TrackLive t = track_live_new(48000.0);
  t.meter_peak = {0.7f, 0.2f};
  strip_meter_clear(t);
  EXPECT_EQ(t.meter_peak, (std::array<float, 2>{}));
}

}  // namespace
}  // namespace mix_core::track_live_test

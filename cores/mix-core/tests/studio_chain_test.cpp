/*
 * Checks how studio chain settings are limited, turned into unit parameters and kept across a
 * reset. studio_chain_clamp is tested alone on one field at a time; studio_chain_apply is then
 * tested on a whole chain, where the clamped values must reach the filters, the reverb, the
 * compressor and the applied copy. Expected filters come from the same fx_core design functions
 * called with literal frequencies and Q values, so these tests pin the arguments the chain uses,
 * not the filter maths.
 */
#include "mix-core/studio_chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>

namespace mix_core::studio_chain_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compares exactly, with no tolerance: both sides are expected to come from the same design call
// with equal arguments. A NaN coefficient fails even against another NaN. The checks are
// non-fatal, so one run reports each coefficient that differs.
void expect_same(const fx_core::BiquadCoefficients& a, const fx_core::BiquadCoefficients& b) {
  EXPECT_EQ(a.b0, b.b0);
  EXPECT_EQ(a.b1, b.b1);
  EXPECT_EQ(a.b2, b.b2);
  EXPECT_EQ(a.a1, b.a1);
  EXPECT_EQ(a.a2, b.a2);
}

// ---- clamping: every field into its range, non-finite to its default ----

struct ClampCase {
  const char* name;
  // A pointer to member lets one test body serve all the float fields in the table.
  float StudioChainSettings::*field;
  float in;
  float out;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClampCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class StudioChainClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(StudioChainClamp, ClampsOrFallsBackToTheDefault) {
  const ClampCase& c = GetParam();
  StudioChainSettings s;
  // Member access binds tighter than .* and so this reads s.*(c.field). The other fields keep
  // their defaults, which isolates the one under test.
  s.*c.field = c.in;
  EXPECT_EQ(studio_chain_clamp(s).*c.field, c.out);
}

using S = StudioChainSettings;
// Non-finite input gives the field's default, not the nearest bound: an infinite decay becomes
// 0.54. The high-pass has an off zone below its range, so 20 becomes 0 (off), while 40 is raised
// to 60 and 500 lowered to 220. The row names become test names and must therefore be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, StudioChainClamp,
    ::testing::Values(
        ClampCase{"send_high", &S::reverb_send, 0.9f, 0.6f},
        ClampCase{"send_nan", &S::reverb_send, kNan, 0.16f},
        ClampCase{"decay_low", &S::reverb_decay, 0.0f, 0.15f},
        ClampCase{"decay_inf", &S::reverb_decay, kInf, 0.54f},
        ClampCase{"damping_high", &S::reverb_damping, 1.0f, 0.95f},
        ClampCase{"damping_nan", &S::reverb_damping, kNan, 0.48f},
        ClampCase{"low_high", &S::low_gain, 9.0f, 6.0f},
        ClampCase{"presence_high", &S::presence_gain, 6.0f, 4.0f},
        ClampCase{"presence_low", &S::presence_gain, -9.0f, -6.0f},
        ClampCase{"air_nan", &S::air_gain, kNan, 0.0f},
        ClampCase{"saturation_high", &S::saturation, 2.0f, 1.0f},
        ClampCase{"width_low", &S::stereo_width, 0.1f, 0.5f},
        ClampCase{"width_nan", &S::stereo_width, kNan, 1.0f},
        ClampCase{"high_pass_20_is_off", &S::high_pass, 20.0f, 0.0f},
        ClampCase{"high_pass_40_is_raised", &S::high_pass, 40.0f, 60.0f},
        ClampCase{"high_pass_500_is_lowered", &S::high_pass, 500.0f, 220.0f},
        ClampCase{"high_pass_inside", &S::high_pass, 100.0f, 100.0f},
        ClampCase{"high_pass_nan_is_off", &S::high_pass, kNan, 0.0f},
        ClampCase{"threshold_low", &S::compressor_threshold, -40.0f, -30.0f},
        ClampCase{"ratio_nan", &S::compressor_ratio, kNan, 2.2f},
        ClampCase{"ratio_high", &S::compressor_ratio, 10.0f, 6.0f},
        ClampCase{"makeup_low", &S::compressor_makeup, -5.0f, -3.0f},
        ClampCase{"ceiling_high", &S::output_ceiling, 1.0f, 0.99f},
        ClampCase{"ceiling_nan", &S::output_ceiling, kNan, 0.94f}),
    [](const ::testing::TestParamInfo<ClampCase>& param_info) { return param_info.param.name; });

TEST(StudioChain, FlagsPassUnchanged) {
  StudioChainSettings s;
  // Values other than 0 and 1 are used on purpose: 200 would show up any clamping or normalising
  // of the flags.
  s.flags = {1, 200, 7};
  EXPECT_EQ(studio_chain_clamp(s).flags, s.flags);
}

// ---- configuring the units ----

TEST(StudioChain, ApplyDesignsTheBandsAtTheChainRate) {
  struct Case {
    double rate;
    double air_hz;  // 9500 limited to 0.44 x rate
  };
  // At 48000 the limit is 0.44 x 48000 = 21120, so 9500 stays; at 8000 it is 0.44 x 8000 = 3520,
  // which replaces 9500.
  for (const Case& c : {Case{48000.0, 9500.0}, Case{8000.0, 3520.0}}) {
    StudioChain chain = studio_chain_new(c.rate);
    StudioChainSettings s;
    s.low_gain = 3.0f;
    s.presence_gain = -2.0f;
    s.air_gain = 10.0f;  // clamped to 6
    studio_chain_apply(chain, s);
    expect_same(chain.low_shelf.coefficients, fx_core::biquad_low_shelf(85.0, 3.0, c.rate, 0.707));
    expect_same(chain.presence.coefficients, fx_core::biquad_peaking(320.0, -2.0, c.rate, 0.95));
    expect_same(chain.air.coefficients, fx_core::biquad_high_shelf(c.air_hz, 6.0, c.rate, 0.707));
    // The applied copy holds the clamped value, not the 10 that was requested.
    EXPECT_EQ(chain.applied.air_gain, 6.0f);
  }
}

TEST(StudioChain, HighPassIsDesignedOnlyWhileOn) {
  StudioChain chain = studio_chain_new(48000.0);
  expect_same(chain.high_pass.coefficients, fx_core::BiquadCoefficients{});  // off at start
  StudioChainSettings s;
  s.high_pass = 120.0f;
  studio_chain_apply(chain, s);
  // Kept as a separate value so that the same design can be compared again after the filter is
  // switched off.
  const fx_core::BiquadCoefficients designed = fx_core::biquad_highpass(120.0, 48000.0, 0.707);
  expect_same(chain.high_pass.coefficients, designed);
  s.high_pass = 10.0f;  // off: the design stays, the mixer reads 0
  studio_chain_apply(chain, s);
  EXPECT_EQ(chain.applied.high_pass, 0.0f);
  expect_same(chain.high_pass.coefficients, designed);
}

TEST(StudioChain, ApplySetsTheReverbAndTheCompressor) {
  StudioChain chain = studio_chain_new(48000.0);
  StudioChainSettings s;
  s.reverb_decay = 0.7f;
  s.reverb_damping = 1.0f;  // clamped to 0.95
  s.compressor_threshold = -20.0f;
  s.compressor_ratio = kNan;
  s.compressor_makeup = 2.0f;
  studio_chain_apply(chain, s);
  EXPECT_EQ(chain.reverb.decay, 0.7f);
  EXPECT_EQ(chain.reverb.damping, 0.95f);
  // With damping 0.95 the corner is 1500 + 9500 x 0.05 = 1975 Hz, which gives a coefficient of
  // about 0.228 at 48000. The chain holds damping as a float, hence the tolerance below.
  const double corner = 1500.0 + 9500.0 * (1.0 - 0.95);
  EXPECT_NEAR(chain.reverb.damping_coefficient,
              1.0 - std::exp(-2.0 * std::numbers::pi * corner / 48000.0), 1e-6);
  const fx_core::DynamicsSettings& d = chain.compressor.linked.settings;
  EXPECT_EQ(d.threshold_db, -20.0f);
  // The NaN ratio falls back to its default alone; the valid threshold and makeup set beside it
  // still take effect.
  EXPECT_EQ(d.ratio, 2.2f);
  EXPECT_EQ(d.attack_ms, 14.0f);
  EXPECT_EQ(d.release_ms, 110.0f);
  EXPECT_EQ(d.knee_db, 5.0f);
  EXPECT_EQ(d.makeup_db, 2.0f);
}

TEST(StudioChain, NewChainHoldsTheDefaults) {
  // A NaN rate falls back to 48000. The units must already match the default settings here, before
  // any call to studio_chain_apply.
  StudioChain chain = studio_chain_new(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(chain.sample_rate, 48000.0);
  EXPECT_EQ(chain.applied, StudioChainSettings{});
  EXPECT_EQ(chain.reverb.decay, 0.54f);
  EXPECT_EQ(chain.compressor.linked.settings.threshold_db, -15.5f);
}

TEST(StudioChain, ResetClearsRunningStateAndKeepsSettings) {
  StudioChain chain = studio_chain_new(48000.0);
  StudioChainSettings s;
  s.low_gain = 4.0f;
  studio_chain_apply(chain, s);
  const fx_core::BiquadCoefficients low = chain.low_shelf.coefficients;
  // At 48000 this is 0.1 seconds of signal, enough to leave energy inside the reverb for the reset
  // to remove.
  for (int i = 0; i < 4800; ++i) fx_core::dattorro_tick(chain.reverb, 0.5f, -0.5f);
  // Running state is written directly, since no audio is processed through the chain in this test.
  chain.low_shelf.y1 = {0.3f, 0.2f};
  chain.high_pass.x2 = {0.1f, 0.1f};
  chain.meter_peak = {0.9f, 0.8f};
  chain.meter_reduction_db = -4.0f;
  chain.output_gain = 0.25f;

  studio_chain_reset(chain);
  EXPECT_EQ(chain.low_shelf.y1, (std::array<float, 2>{}));
  EXPECT_EQ(chain.high_pass.x2, (std::array<float, 2>{}));
  EXPECT_EQ(chain.meter_peak, (std::array<float, 2>{}));
  EXPECT_EQ(chain.meter_reduction_db, 0.0f);
  // The output gain returns to 1, its neutral value, whereas the meters and filter memories return
  // to 0.
  EXPECT_EQ(chain.output_gain, 1.0f);
  expect_same(chain.low_shelf.coefficients, low);
  EXPECT_EQ(chain.applied.low_gain, 4.0f);
  // With silent input, a nonzero output could only come from samples still held in the reverb, so
  // exact zero is required.
  const auto [l, r] = fx_core::dattorro_tick(chain.reverb, 0.0f, 0.0f);  // no tail left
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(r, 0.0f);
}

}  // namespace
}  // namespace mix_core::studio_chain_test

/*
 * Drives a three-band compressor frame by frame and judges it mostly by the level in dB at single
 * frequencies. Parameter sets start from the defaults with a few indices overwritten: 0 to 4
 * belong to the whole unit, and from 5 on each band takes nine. The level tests run tones through
 * a unit and measure a later stretch, after the gains have settled. The mix and reset tests
 * instead compare two units sample for sample, and the clamp test calls the crossover calculation
 * on its own.
 */
#include "fx-core/units/multiband.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx_signals.hpp"
#include "tone_measure.hpp"

namespace fx_core::multiband_test {
namespace {

constexpr float kRate = 48000.0F;

// An empty list gives the plain defaults, and a repeated index keeps its last value. Indices are
// not range-checked.
std::array<double, kMultibandParameterCount> values_with(
    std::initializer_list<std::pair<std::size_t, double>> changes) {
  auto v = multiband_defaults();
  for (const auto& [i, x] : changes) v[i] = x;
  return v;
}

// Band value index: band 0 low, 1 mid, 2 high; field 0 threshold .. 8 RMS time.
constexpr std::size_t band_value(std::size_t band, std::size_t field) { return 5 + band * 9 + field; }

// Feeds the same signal to both channels and keeps the left output. The state of m carries on into
// the next call, which the solo test uses to follow a fade.
std::vector<float> run_left(MultibandCompressor& m, const std::vector<float>& x) {
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = multiband_tick(m, x[i], x[i]).first;
  return out;
}

// Takes the impulse response and checks that its magnitude is flat. The bands' sum shifts phase,
// so it cannot be compared with the input sample by sample. Either a quiet impulse or a zero
// reduction cap keeps the compressors from acting.
TEST(Multiband, IdleBandsSumToAnAllPass) {
  struct Case {
    const char* name;
    float rate;
    double low, high;
    double amplitude;
    bool caps_off;
  };
  const Case cases[] = {
      {"defaults, quiet, 48 kHz", 48000.0F, 180.0, 2800.0, 1e-3, false},
      {"caps off, full scale, 48 kHz", 48000.0F, 180.0, 2800.0, 1.0, true},
      {"close crossovers, 96 kHz", 96000.0F, 1000.0, 1100.0, 1e-3, false},
      {"high crossover capped, 8 kHz", 8000.0F, 300.0, 20000.0, 1e-3, false},
      {"extreme crossovers, 384 kHz", 384000.0F, 30.0, 20000.0, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = values_with({{0, c.low}, {1, c.high}});
    if (c.caps_off) {
      // Field 5 is the band's reduction cap; at 0 dB even a full-scale impulse cannot be turned
      // down.
      for (std::size_t b = 0; b < 3; ++b) v[band_value(b, 5)] = 0.0;
    }
    auto m = multiband_new(v, c.rate);
    // 65536 frames last 1.37 s at 48 kHz but only 0.17 s at 384 kHz, about five periods of the 30
    // Hz crossover.
    std::vector<double> h(1 << 16);
    for (std::size_t i = 0; i < h.size(); ++i) {
      // Dividing by the amplitude makes the 1e-3 and full-scale cases read 0 dB alike.
      h[i] = multiband_tick(m, i == 0 ? static_cast<float>(c.amplitude) : 0.0F, 0.0F).first /
             c.amplitude;
    }
    const double top = 0.45 * c.rate;
    for (double f = 20.0; f < top; f *= 1.25) {
      ASSERT_NEAR(test_support::response_db(h, f, c.rate), 0.0, 0.01) << f << " Hz";
    }
  }
}

TEST(Multiband, CompressesOnlyTheBandThatIsLoud) {
  // A loud 100 Hz tone with a quiet 5 kHz one: the low band works, the high band does not.
  const auto x = test_support::tone_mix(96000, kRate, {{100.0, 0.5}, {5000.0, 0.01}});
  auto m = multiband_new(multiband_defaults(), kRate);
  const auto y = run_left(m, x);
  // Skips the first second, while the compressor settles, and measures over one second, which
  // holds whole cycles of both tones.
  const std::size_t from = 48000, n = 48000;
  const double low_change = test_support::tone_db(y, from, n, 100.0, kRate) -
                            test_support::tone_db(x, from, n, 100.0, kRate);
  const double high_change = test_support::tone_db(y, from, n, 5000.0, kRate) -
                             test_support::tone_db(x, from, n, 5000.0, kRate);
  EXPECT_LT(low_change, -6.0);
  EXPECT_GT(low_change, -12.05);  // the low band's 12 dB reduction cap
  EXPECT_NEAR(high_change, 0.0, 0.05);
}

TEST(Multiband, ReductionCapIsTheGainFloor) {
  for (const double cap : {3.0, 6.0}) {
    SCOPED_TRACE(cap);
    // Far below the crossover, so the (uncompressed) mid band holds almost none of it.
    const auto x = test_support::tone_mix(96000, kRate, {{30.0, 0.9}});
    // Field 1 at 20 makes the loud tone call for more reduction than the cap allows, so the gain
    // rests on its floor and a cap of 6 reads as -6 dB.
    auto m = multiband_new(values_with({{band_value(0, 5), cap}, {band_value(0, 1), 20.0}}), kRate);
    const auto y = run_left(m, x);
    const double change = test_support::tone_db(y, 48000, 48000, 30.0, kRate) -
                          test_support::tone_db(x, 48000, 48000, 30.0, kRate);
    EXPECT_NEAR(change, -cap, 0.02);
  }
}

TEST(Multiband, SoloPassesOneBandAndFadesBack) {
  const auto x = test_support::tone_mix(48000, kRate, {{40.0, 0.01}, {900.0, 0.01}, {12000.0, 0.01}});
  // Index 4 selects the solo band: 0 is off and 2 is the mid band.
  auto v = values_with({{4, 2.0}});
  auto m = multiband_new(v, kRate);
  const auto solo = run_left(m, x);
  // The mid band alone is the two LR4 slopes: 0.1 dB down at 900 Hz.
  EXPECT_NEAR(test_support::tone_db(solo, 24000, 24000, 900.0, kRate), -40.1, 0.05);
  // The tones enter at 0.01, or -40 dB. 40 Hz lies about 2.2 octaves below the 180 Hz crossover,
  // so a 24 dB per octave slope takes off some 52 dB, more than the 35 dB required here.
  EXPECT_LT(test_support::tone_db(solo, 24000, 24000, 40.0, kRate), -75.0);
  EXPECT_LT(test_support::tone_db(solo, 24000, 24000, 12000.0, kRate), -75.0);

  v[4] = 0.0;
  multiband_update(m, v);
  EXPECT_NE(m.solo_gain[0].current, 1.0);  // still gliding: no click
  const auto all = run_left(m, x);
  for (const double hz : {40.0, 900.0, 12000.0}) {
    // The window opens at frame 2400, so the fade must be over within 50 ms.
    EXPECT_NEAR(test_support::tone_db(all, 2400, 24000, hz, kRate), -40.0, 0.1) << hz;
  }
}

TEST(Multiband, ParallelMixZeroIsTheBareCrossoverSum) {
  test_support::Noise noise(5);
  std::vector<float> x(24000);
  for (auto& s : x) s = noise.next();
  auto off = values_with({});
  for (std::size_t b = 0; b < 3; ++b) off[band_value(b, 5)] = 0.0;
  // Index 2 at 0 takes the compressed signal out of the mix, so even extreme band settings must
  // leave no trace. The match is exact only if the dry path goes through the same crossover.
  auto crushing = values_with({{2, 0.0}});
  for (std::size_t b = 0; b < 3; ++b) {
    crushing[band_value(b, 0)] = -80.0;
    crushing[band_value(b, 1)] = 20.0;
    crushing[band_value(b, 5)] = 36.0;
  }
  auto a = multiband_new(off, kRate);
  auto b = multiband_new(crushing, kRate);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto [al, ar] = multiband_tick(a, x[i], -x[i]);
    const auto [bl, br] = multiband_tick(b, x[i], -x[i]);
    ASSERT_EQ(al, bl) << i;
    ASSERT_EQ(ar, br) << i;
  }
}

// The low crossover stays at least a sixth of an octave, a factor of 1.12246, under the high one,
// so 3000 and 3000 become about 2672.7 and 3000. The high one is limited to 0.45 of the rate, 3600
// Hz at 8 kHz, and to 20 kHz. The floors are 30 and 80 Hz, and NaN frequencies fall back to 180
// and 2800.
TEST(Multiband, CrossoverPairClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    float rate;
    double low, high, want_low, want_high;
  };
  const Case cases[] = {
      {48000.0F, 3000.0, 3000.0, 3000.0 / 1.122462048309373, 3000.0},
      {8000.0F, 180.0, 20000.0, 180.0, 3600.0},
      {48000.0F, nan, nan, 180.0, 2800.0},
      {48000.0F, 5.0, 50.0, 30.0, 80.0},
      {std::numeric_limits<float>::quiet_NaN(), 180.0, 30000.0, 180.0, 20000.0},
      {384000.0F, 19000.0, 20000.0, 20000.0 / 1.122462048309373, 20000.0},
  };
  for (const Case& c : cases) {
    const CrossoverPair p = crossover_pair(c.rate, c.low, c.high);
    EXPECT_DOUBLE_EQ(p.low, c.want_low) << c.rate << " " << c.low;
    EXPECT_DOUBLE_EQ(p.high, c.want_high) << c.rate << " " << c.high;
  }
}

TEST(Multiband, ResetMatchesAFreshUnitAndNonFiniteInputIsSilence) {
  const auto x = test_support::tone_mix(9600, kRate, {{120.0, 0.7}, {3000.0, 0.3}});
  auto v = values_with({{4, 1.0}});
  auto fresh = multiband_new(v, kRate);
  const auto expected = run_left(fresh, x);

  auto used = multiband_new(v, kRate);
  for (int i = 0; i < 500; ++i) {
    // Odd frames send NaN and even ones infinity, on the left only, while the steady 0.9 on the
    // right drives the state well away from that of a new unit.
    const float bad = i % 2 ? std::numeric_limits<float>::quiet_NaN()
                            : std::numeric_limits<float>::infinity();
    const auto [l, r] = multiband_tick(used, bad, 0.9F);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
  }
  multiband_reset(used);
  EXPECT_EQ(run_left(used, x), expected);
}

}  // namespace
}  // namespace fx_core::multiband_test

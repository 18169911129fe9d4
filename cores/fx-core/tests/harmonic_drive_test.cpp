#include "fx-core/units/harmonic_drive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "fx_signals.hpp"
#include "unit_sweep.hpp"

namespace fx_core::harmonic_drive_test {
namespace {

using Params = std::array<double, kHarmonicDriveParameters>;
constexpr float kRate = 48000.0F;

Params with(std::initializer_list<std::pair<std::size_t, double>> changes) {
  Params p = harmonic_drive_defaults();
  for (const auto& [i, v] : changes) p[i] = v;
  return p;
}

std::vector<float> run_left(HarmonicDrive& unit, const std::vector<float>& input) {
  std::vector<float> out;
  out.reserve(input.size());
  for (const float x : input) out.push_back(harmonic_drive_tick(unit, x, x).first);
  return out;
}

double peak_after(const std::vector<float>& x, std::size_t from) {
  double p = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(static_cast<double>(x[i])));
  return p;
}

TEST(HarmonicDrive, DryPathsAreFlatAllPasses) {
  // Parallel mix 0, or every drive mix 0 at unity band levels: only the split's phase remains.
  const Params cases[] = {with({{2, 0.0}}), with({{8, 0.0}, {13, 0.0}, {18, 0.0}})};
  for (const Params& p : cases) {
    for (const double hz : {60.0, 180.0, 1000.0, 2800.0, 9000.0}) {
      HarmonicDrive unit = harmonic_drive_new(p, kRate);
      const auto out = run_left(unit, test_support::sine(24000, hz, kRate, 0.5));
      double power = 0.0;  // 12000 frames hold whole cycles of every tone
      for (std::size_t i = 12000; i < 24000; ++i) power += static_cast<double>(out[i]) * out[i];
      EXPECT_NEAR(10.0 * std::log10(power / 12000.0 / 0.125), 0.0, 0.01) << hz;
    }
  }
  // And the dry band is 42 frames late: an impulse's energy arrives no earlier.
  HarmonicDrive unit = harmonic_drive_new(with({{2, 0.0}}), kRate);
  std::vector<float> impulse(64, 0.0F);
  impulse[0] = 1.0F;
  const auto out = run_left(unit, impulse);
  for (std::size_t i = 0; i < 42; ++i) EXPECT_EQ(out[i], 0.0F) << i;
  EXPECT_NE(out[42], 0.0F);
}

TEST(HarmonicDrive, MonitorSelectsAddedHarmonicsOrOneBand) {
  HarmonicDrive added = harmonic_drive_new(with({{5, 1.0}, {2, 0.0}}), kRate);
  const auto silent = run_left(added, test_support::sine(4800, 440.0, kRate, 0.8));
  EXPECT_EQ(peak_after(silent, 0), 0.0);

  // Low band solo passes a 50 Hz tone and rejects a 9 kHz one.
  HarmonicDrive low = harmonic_drive_new(with({{5, 2.0}}), kRate);
  EXPECT_GT(peak_after(run_left(low, test_support::sine(24000, 50.0, kRate, 0.3)), 12000), 0.2);
  HarmonicDrive low_high_tone = harmonic_drive_new(with({{5, 2.0}}), kRate);
  EXPECT_LT(peak_after(run_left(low_high_tone, test_support::sine(24000, 9000.0, kRate, 0.3)), 12000), 0.003);

  // Switching the monitor glides over about 4 ms.
  HarmonicDrive unit = harmonic_drive_new(harmonic_drive_defaults(), kRate);
  harmonic_drive_update(unit, with({{5, 4.0}}));
  harmonic_drive_tick(unit, 0.0F, 0.0F);
  EXPECT_GT(unit.monitor_weights[0].current, 0.9);
  EXPECT_LT(unit.monitor_weights[0].current, 1.0);
  for (int i = 0; i < 4000; ++i) harmonic_drive_tick(unit, 0.0F, 0.0F);
  EXPECT_EQ(unit.monitor_weights[0].current, 0.0);
  EXPECT_EQ(unit.monitor_weights[4].current, 1.0);
}

TEST(HarmonicDrive, CoefficientRules) {
  HarmonicDrive unit = harmonic_drive_new(with({{4, 1.0}, {11, 12.0}}), kRate);
  EXPECT_FLOAT_EQ(unit.bands[1].compensation_gain, static_cast<float>(std::pow(10.0, -12.0 / 20.0)));
  // Reversed crossovers keep the low one a sixth of an octave below the high one.
  HarmonicDrive crossed = harmonic_drive_new(with({{0, 5000.0}, {1, 1000.0}}), kRate);
  EXPECT_EQ(crossed.high_crossover, 1000.0);
  EXPECT_LE(crossed.low_crossover, 1000.0 / std::pow(2.0, 1.0 / 6.0) + 1e-9);
  // A curve change glides instead of switching.
  harmonic_drive_update(unit, with({{4, 1.0}, {11, 12.0}, {12, 2.0}}));
  harmonic_drive_tick(unit, 0.1F, 0.1F);
  const auto& w = unit.bands[1].curve_weights;
  EXPECT_GT(w[1].current, 0.9);
  EXPECT_GT(w[2].current, 0.0);
  EXPECT_LT(w[2].current, 0.1);
  // Unchanged parameters change nothing.
  const HarmonicDrive before = unit;
  harmonic_drive_update(unit, with({{4, 1.0}, {11, 12.0}, {12, 2.0}}));
  EXPECT_EQ(unit.bands[1].curve_weights[2].target, before.bands[1].curve_weights[2].target);
}

TEST(HarmonicDrive, AttackLowersTheDriveMixAlignedWithTheDryBand) {
  // Full protection on a hard attack: the driven part is held back right when the delayed
  // attack arrives, so the output is closer to the dry band than without protection.
  const auto burst = [] {
    std::vector<float> x(4800, 0.0F);
    const auto s = test_support::sine(4000, 1000.0, kRate, 0.9);
    std::copy(s.begin(), s.end(), x.begin() + 400);
    return x;
  }();
  HarmonicDrive dry = harmonic_drive_new(with({{8, 0.0}, {13, 0.0}, {18, 0.0}}), kRate);
  HarmonicDrive guarded = harmonic_drive_new(with({{13, 1.0}, {11, 24.0}, {15, 1.0}}), kRate);
  HarmonicDrive open = harmonic_drive_new(with({{13, 1.0}, {11, 24.0}, {15, 0.0}}), kRate);
  const auto d = run_left(dry, burst), g = run_left(guarded, burst), o = run_left(open, burst);
  double guarded_error = 0.0, open_error = 0.0;
  for (std::size_t i = 442; i < 442 + 48; ++i) {  // the first millisecond of the delayed attack
    guarded_error += std::fabs(g[i] - d[i]);
    open_error += std::fabs(o[i] - d[i]);
  }
  EXPECT_LT(guarded_error, 0.7 * open_error);
}

// A band channel's weights pick the curves in the order algebraic, cubic, asymmetric, and a
// blend is the blend of the curves' outputs (the oversampling filters around the shaper are
// linear). A full-scale sine driven 18 dB: the algebraic curve stays just under 1, the cubic
// flattens at 2/3, and only the asymmetric one leaves a DC offset.
TEST(DriveBandChannel, WeightsPickTheCurvesAndBlendLinearly) {
  const DriveBand band = drive_band_new(18.0F, 0.0F, 1.0F, 0.0F, 0.0F, kRate, 0.0F);
  const std::vector<float> input = test_support::sine(9600, 200.0, kRate, 1.0);
  const auto run = [&](std::array<float, 3> weights) {
    OversampledShaperChannel channel = band.channels[0];
    std::vector<float> out;
    for (const float x : input) out.push_back(drive_band_channel_tick(channel, band, weights, x));
    return out;
  };
  const auto mean_after = [](const std::vector<float>& x, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) sum += x[i];
    return sum / static_cast<double>(x.size() - from);
  };
  const std::vector<float> algebraic = run({1, 0, 0});
  const std::vector<float> cubic = run({0, 1, 0});
  const std::vector<float> asymmetric = run({0, 0, 1});
  constexpr std::size_t kSettled = 2400;  // 10 whole periods of 240 frames follow
  EXPECT_GT(peak_after(algebraic, kSettled), 0.95);
  EXPECT_LT(peak_after(algebraic, kSettled), 1.05);
  EXPECT_NEAR(peak_after(cubic, kSettled), 2.0 / 3.0, 0.06);
  EXPECT_NEAR(mean_after(algebraic, kSettled), 0.0, 0.01);
  EXPECT_NEAR(mean_after(cubic, kSettled), 0.0, 0.01);
  EXPECT_LT(mean_after(asymmetric, kSettled), -0.2);

  const std::vector<float> blend = run({0.2F, 0.5F, 0.3F});
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_NEAR(blend[i], 0.2F * algebraic[i] + 0.5F * cubic[i] + 0.3F * asymmetric[i], 1e-5F) << i;
  }
}

TEST(HarmonicDrive, ResetMatchesAFreshUnit) {
  const Params p = with({{11, 20.0}, {5, 1.0}});
  HarmonicDrive used = harmonic_drive_new(p, kRate);
  test_support::Noise noise(5);
  for (int i = 0; i < 3000; ++i) harmonic_drive_tick(used, noise.next(), noise.next());
  harmonic_drive_tick(used, NAN, INFINITY);
  harmonic_drive_reset(used);
  HarmonicDrive fresh = harmonic_drive_new(p, kRate);
  const auto input = test_support::sine(48000, 440.0, kRate, 0.7);
  EXPECT_EQ(run_left(used, input), run_left(fresh, input));
}

// The block call against the frame call on twin units: bit for bit, through curve and
// monitor glides, crossover, drive and mix changes, loud and non-finite input, and blocks
// that are shorter, longer and not a multiple of the internal run.
TEST(HarmonicDrive, BlockCallGivesTheFrameCallsSamples) {
  struct Change {
    std::size_t slot;
    double value;
  };
  const Change changes[] = {{12, 0.0}, {5, 1.0},   {0, 400.0}, {11, 30.0}, {17, 1.0}, {5, 3.0},
                            {2, 0.4},  {13, 1.0},  {1, 900.0}, {7, 2.0},   {5, 0.0}, {3, -6.0}};
  const std::size_t blocks[] = {64, 1, 7, 256, 100, 33, 65, 500};
  for (const float rate : {48000.0F, 8000.0F, 192000.0F}) {
    SCOPED_TRACE(rate);
    Params p = harmonic_drive_defaults();
    HarmonicDrive framed = harmonic_drive_new(p, rate);
    HarmonicDrive blocked = framed;
    test_support::Noise noise(9);
    std::vector<float> l, r, bl, br;
    std::size_t frame = 0;
    for (std::size_t k = 0; k < 2 * std::size(changes); ++k) {
      p[changes[k % std::size(changes)].slot] = changes[k % std::size(changes)].value;
      harmonic_drive_update(framed, p);
      harmonic_drive_update(blocked, p);
      for (std::size_t b = 0; b < 3; ++b) {
        const std::size_t n = blocks[(b + k) % std::size(blocks)];
        l.resize(n);
        r.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
          l[i] = (frame + i) % 3000 < 200 ? 4.0F * noise.next() : 0.5F * noise.next();
          r[i] = frame + i == 1000 ? NAN : frame + i == 1001 ? INFINITY : 0.5F * noise.next();
        }
        bl = l;
        br = r;
        harmonic_drive_process(blocked, bl.data(), br.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
          const auto [x, y] = harmonic_drive_tick(framed, l[i], r[i]);
          ASSERT_EQ(std::memcmp(&x, &bl[i], 4), 0) << "frame " << frame + i;
          ASSERT_EQ(std::memcmp(&y, &br[i], 4), 0) << "frame " << frame + i;
        }
        frame += n;
      }
    }
    // The state goes on alike: the next frames match too.
    EXPECT_EQ(framed.position, blocked.position);
    for (std::size_t b = 0; b < 3; ++b) {
      EXPECT_EQ(framed.bands[b].channels[1].half_rate_ring.samples, blocked.bands[b].channels[1].half_rate_ring.samples);
      EXPECT_EQ(framed.bands[b].channels[0].half_rate_ring.index, blocked.bands[b].channels[0].half_rate_ring.index);
    }
  }
}

TEST(HarmonicDrive, RobustnessSweep) {
  Params lo{}, hi{};
  lo = {30, 80, 0, -18, 0, 0, 0, 0, 0, -18, 0, 0, 0, 0, -18, 0, 0, 0, 0, -18, 0};
  hi = {18000, 20000, 1, 18, 1, 4, 36, 2, 1, 18, 1, 36, 2, 1, 18, 1, 36, 2, 1, 18, 1};
  const std::array<Params, 3> sets{lo, harmonic_drive_defaults(), hi};
  test_support::robustness_sweep<kHarmonicDriveParameters>(
      sets, [](std::span<const double, kHarmonicDriveParameters> p, float rate) { return harmonic_drive_new(p, rate); },
      [](HarmonicDrive& u, std::span<const double, kHarmonicDriveParameters> p) { harmonic_drive_update(u, p); },
      [](HarmonicDrive& u, float l, float r) { return harmonic_drive_tick(u, l, r); });
}

TEST(HarmonicDrive, NoSubnormalLeftAfterNoiseAndAMinuteOfSilence) {
  HarmonicDrive unit = harmonic_drive_new(harmonic_drive_defaults(), kRate);
  test_support::Noise noise(11);
  for (int i = 0; i < 48000; ++i) harmonic_drive_tick(unit, noise.next(), noise.next());
  for (int i = 0; i < 60 * 48000; ++i) harmonic_drive_tick(unit, 0.0F, 0.0F);
  for (const ThreeBandSplitter& s : unit.splitters) {
    for (const SvfFilter& f : s.section) EXPECT_FALSE(test_support::subnormal(f.ic1) || test_support::subnormal(f.ic2));
  }
  for (const DriveBand& b : unit.bands) {
    EXPECT_FALSE(test_support::subnormal(b.envelope_fast) || test_support::subnormal(b.envelope_slow));
    EXPECT_FALSE(test_support::any_subnormal(b.dc_states));
    EXPECT_FALSE(test_support::any_subnormal(b.transient_ring));
    for (const auto& c : b.channels) {
      EXPECT_FALSE(test_support::any_subnormal(c.half_rate_ring.samples));
      EXPECT_FALSE(test_support::any_subnormal(c.decimation_even.samples) || test_support::any_subnormal(c.decimation_odd.samples));
      EXPECT_FALSE(test_support::any_subnormal(c.stage_a.samples));
      EXPECT_FALSE(test_support::any_subnormal(c.stage_b.samples));
    }
    for (const auto& pair : b.dry_ring) EXPECT_FALSE(test_support::any_subnormal(pair));
  }
}

}  // namespace
}  // namespace fx_core::harmonic_drive_test

/*
 * Tests a unit that finds persistent resonances by repeated spectral analysis and cuts them with
 * moving notches. Each tick takes one stereo frame; at intervals an analysis sets target
 * frequencies and depths, which the notches then follow. The tests watch the unit's analysis
 * counter to tell when targets may have changed, and compare input with output power to see what
 * was really removed. Small helpers build units from the default parameters with a few entries
 * replaced.
 */
#include "fx-core/units/resonance.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fx_signals.hpp"
#include "unit_sweep.hpp"

namespace fx_core::resonance_test {
namespace {

using Params = std::array<double, kResonanceParameters>;
constexpr float kRate = 48000.0F;

// Replaces entries by index in a copy of the defaults, so a test names only what it changes: {{6,
// 0.0}} alters entry 6 and leaves the rest.
Params with(std::initializer_list<std::pair<std::size_t, double>> changes) {
  Params p = resonance_defaults();
  for (const auto& [i, v] : changes) p[i] = v;
  return p;
}

// The layout depends on the sample rate, so a unit must be built with the layout of the rate it
// will run at.
ResonanceAnalysisLayout layout_for(float rate) { return history_buffer_new(30, 0, rate)->resonance; }

ResonanceUnit make(const Params& p, float rate = kRate) { return *resonance_new(layout_for(rate), p); }

// Pink noise (Kellet's refined filter) of white noise in -1..1.
std::vector<float> pink_noise(std::size_t frames, std::uint32_t seed, float gain) {
  test_support::Noise white(seed);
  std::vector<float> out(frames);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (float& v : out) {
    const double w = white.next();
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    v = static_cast<float>(gain * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.11);
    // Updated after the output is formed, so the sum above uses the previous white sample. Moving
    // this line up would change the spectrum.
    b6 = w * 0.115926;
  }
  return out;
}

TEST(Resonance, NotchesAPersistent3kHzSineByTheThirdAnalysis) {
  ResonanceUnit unit = make(resonance_defaults());
  const auto input = test_support::sine(24000, 3000.0, kRate, 1.0);
  std::size_t first_analysis = 0;
  std::vector<float> out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::uint64_t before = unit.analyses;
    out.push_back(resonance_tick(unit, input[i], input[i]).first);
    // Targets change only when an analysis completes, so the other frames need no checks.
    if (unit.analyses == before) continue;
    const ResonanceNotch& n = unit.notches[0];
    if (unit.analyses == 1) {
      first_analysis = i + 1;
      EXPECT_NEAR(n.target_frequency, 3000.0, 23.4 / 2.0);  // within half a bin
      EXPECT_EQ(n.target_depth, 0.0);                       // not persistent yet
    } else if (unit.analyses == 2) {
      EXPECT_EQ(n.target_depth, 0.0);
    } else if (unit.analyses == 3) {
      // Entry into a notch takes three analyses in a row. The depth is 1 minus the gain left over:
      // a 10 dB cut leaves 10^(-10/20) = 0.316, so the target is 0.684.
      EXPECT_NEAR(n.target_depth, 1.0 - std::pow(10.0, -0.5), 1e-9);
      EXPECT_TRUE(n.tracked);
    }
  }
  // The first analysis needs a full window, 2048 input samples at this rate (48000 / 2048 gives
  // the 23.4 Hz bin used above), plus a short lag of 64 to 160 samples.
  EXPECT_GE(first_analysis, 2048U + 64U);
  EXPECT_LE(first_analysis, 2048U + 160U);
  // Settled: the tone is cut by the 10 dB maximum.
  double in_power = 0.0, out_power = 0.0;
  // The range starts well after the notch has opened and holds 500 whole periods of 16 samples, so
  // the power ratio is not skewed by a partial cycle.
  for (std::size_t i = 16000; i < 24000; ++i) {
    in_power += static_cast<double>(input[i]) * input[i];
    out_power += static_cast<double>(out[i]) * out[i];
  }
  EXPECT_NEAR(10.0 * std::log10(in_power / out_power), 10.0, 0.5);
}

TEST(Resonance, LeavesPinkNoiseAlone) {
  ResonanceUnit unit = make(resonance_defaults());
  const auto input = pink_noise(5 * 48000, 17, 0.5F);
  double cut_db = 0.0;
  std::size_t frames = 0;
  double in_power = 0.0, out_power = 0.0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const float out = resonance_tick(unit, input[i], input[i]).first;
    // The first half second is left out so that only settled behaviour is averaged.
    if (i < 24000) continue;
    double gain = 1.0;
    // Multiplies the notches' gains as if they all sat on one frequency, which gives the largest
    // combined cut. The average of that, and separately the measured loss of power, must stay
    // under 0.5 dB.
    for (const ResonanceNotch& n : unit.notches) gain *= 1.0 - n.depth;
    cut_db += -20.0 * std::log10(gain);
    ++frames;
    in_power += static_cast<double>(input[i]) * input[i];
    out_power += static_cast<double>(out) * out;
  }
  EXPECT_LT(cut_db / static_cast<double>(frames), 0.5);
  EXPECT_LT(10.0 * std::log10(in_power / out_power), 0.5);
}

TEST(Resonance, SilencePassesAndDifferenceListenPlaysWhatIsRemoved) {
  ResonanceUnit quiet = make(resonance_defaults());
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(resonance_tick(quiet, 0.0F, 0.0F), std::make_pair(0.0F, 0.0F));
  }
  // A target frequency of 0 means that no resonance was ever assigned to the notch.
  for (const ResonanceNotch& n : quiet.notches) EXPECT_EQ(n.target_frequency, 0.0);

  ResonanceUnit processed = make(resonance_defaults());
  // Entry 10 switches the output to the removed part. Both units get the same input and so form
  // the same notches, which is why their outputs must add up to the input.
  ResonanceUnit removed = make(with({{10, 1.0}}));
  const auto input = test_support::sine(12000, 3000.0, kRate, 0.8);
  for (const float x : input) {
    const float a = resonance_tick(processed, x, x).first;
    const float b = resonance_tick(removed, x, x).first;
    ASSERT_NEAR(a + b, x, 1e-6F);
  }
}

TEST(Resonance, PersistenceZeroCutsAtOnceAndFocusStaysASemitoneWide) {
  ResonanceUnit unit = make(with({{6, 0.0}}));
  // 2300 frames hold exactly one analysis: the first comes by frame 2208 and the next a quarter
  // window, 512 frames, later. With entry 6 at zero, that single one must already set a deep cut.
  for (const float x : test_support::sine(2300, 3000.0, kRate, 1.0)) resonance_tick(unit, x, x);
  ASSERT_EQ(unit.analyses, 1U);
  EXPECT_GT(unit.notches[0].target_depth, 0.6);

  // The limits are given the wrong way round. The upper one wins and the lower is placed a
  // semitone beneath it: 300 / 2^(1/12) = 283.2 Hz. Nonfinite arguments give the default range of
  // 1400 to 5800 Hz.
  const auto [low, high] = resonance_focus_range(kRate, 1400.0, 300.0);
  EXPECT_EQ(high, 300.0);
  EXPECT_NEAR(low, 300.0 / 1.059463094359, 1e-9);
  EXPECT_EQ(resonance_focus_range(NAN, NAN, NAN), std::make_pair(1400.0, 5800.0));
}

TEST(Resonance, AnalysesComeEveryQuarterLengthAtEveryRate) {
  for (const float rate : {8000.0F, 48000.0F, 96000.0F, 192000.0F}) {
    ResonanceUnit unit = make(resonance_defaults(), rate);
    const ResonanceAnalysisLayout& l = unit.analyser.layout;
    const std::uint64_t hop = l.length / 4 * l.decimation;
    // One window plus five hops gives five analyses, not six, because each comes slightly late. At
    // 48 kHz the input is 4608 frames; the fifth analysis falls at 4256 at the latest and a sixth
    // at 4672 at the earliest.
    const auto input = test_support::sine(static_cast<std::size_t>(l.length * l.decimation + 5 * hop), 3000.0, rate, 0.5);
    for (const float x : input) resonance_tick(unit, x, x);
    EXPECT_EQ(unit.analyses, 5U) << rate;  // the first after N analysis samples, then every N/4
    EXPECT_GT(unit.notches[0].target_frequency, 0.0) << rate;
  }
}

TEST(Resonance, ResetMatchesAFreshUnit) {
  const Params p = resonance_defaults();
  ResonanceUnit used = make(p);
  // The right channel is fed NaN throughout, so the reset also has to clear whatever that left
  // behind. Any surviving NaN would fail the comparison below, as NaN equals nothing.
  for (const float x : test_support::sine(20000, 2500.0, kRate, 0.9)) resonance_tick(used, x, NAN);
  resonance_reset(used);
  ResonanceUnit fresh = make(p);
  for (const float x : test_support::sine(30000, 4100.0, kRate, 0.9)) {
    ASSERT_EQ(resonance_tick(used, x, -x), resonance_tick(fresh, x, -x));
  }
}

TEST(Resonance, RobustnessSweep) {
  const Params lo{90, 300, 0, 3, -75, 3, 0, 1, 8, 0, 0};
  const Params hi{10000, 12500, 18, 30, -12, 26, 100, 120, 1200, 1, 1};
  const std::array<Params, 3> sets{lo, resonance_defaults(), hi};
  // The three functions adapt the unit to the shared sweep: build at a given rate, change
  // parameters on a live unit, and process one frame.
  test_support::robustness_sweep<kResonanceParameters>(
      sets,
      [](std::span<const double, kResonanceParameters> p, float rate) {
        return *resonance_new(layout_for(rate), p);
      },
      [](ResonanceUnit& u, std::span<const double, kResonanceParameters> p) { resonance_update(u, p); },
      [](ResonanceUnit& u, float l, float r) { return resonance_tick(u, l, r); });
}

// Decaying filter states and glides approach zero without reaching it and would end up as
// subnormal floats, which many processors handle slowly. A loud tone with noise first fills the
// states, with entry 6 at zero so that notches open at once; 5.76 million silent frames then give
// them time to decay.
TEST(Resonance, NoSubnormalLeftAfterNoiseAndAMinuteOfSilence) {
  ResonanceUnit unit = make(with({{6, 0.0}}), 96000.0F);
  test_support::Noise noise(11);
  const auto tone = test_support::sine(96000, 3000.0, 96000.0, 0.5);
  for (std::size_t i = 0; i < tone.size(); ++i) resonance_tick(unit, tone[i] + 0.05F * noise.next(), noise.next());
  for (int i = 0; i < 60 * 96000; ++i) resonance_tick(unit, 0.0F, 0.0F);
  for (const auto& channel : unit.analyser.anti_alias) {
    for (const SvfFilter& f : channel) EXPECT_FALSE(test_support::subnormal(f.ic1) || test_support::subnormal(f.ic2));
  }
  for (const ResonanceNotch& n : unit.notches) {
    EXPECT_FALSE(test_support::subnormal(n.left.ic1) || test_support::subnormal(n.left.ic2) || test_support::subnormal(n.depth));
  }
  for (const auto& frame : unit.analyser.ring) EXPECT_FALSE(test_support::any_subnormal(frame));
  EXPECT_FALSE(test_support::subnormal(unit.difference));
}

}  // namespace
}  // namespace fx_core::resonance_test

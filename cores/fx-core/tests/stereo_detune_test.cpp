/*
 * Runs the stereo detune unit on sines, an impulse, noise and silence, and checks both its output
 * and its inner voice state. Most tests override default parameters by slot index, build a unit on
 * a history layout for the sample rate and feed it one frame per tick. A pitch-shifted voice reads
 * at an offset that drifts frame by frame, until a splice moves it back inside its window.
 * Parameter updates are checked after one further tick.
 */
#include "fx-core/units/stereo_detune.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fx_signals.hpp"
#include "unit_sweep.hpp"

namespace fx_core::stereo_detune_test {
namespace {

using Params = std::array<double, kStereoDetuneParameters>;
// Gives 48 samples per millisecond, the factor in expected values such as 17.0 * 48.0.
constexpr float kRate = 48000.0F;

// Changes are applied in order, so the last one wins if an index is repeated.
Params with(std::initializer_list<std::pair<std::size_t, double>> changes) {
  Params p = stereo_detune_defaults();
  for (const auto& [i, v] : changes) p[i] = v;
  return p;
}

// The layout is dereferenced directly, so the rate must be one for which stereo_history_layout
// yields a value.
StereoDetune make(const Params& p, float rate = kRate) {
  return stereo_detune_new(*stereo_history_layout(kStereoDetuneLineMs, rate), p);
}

// Frequency from the first and last rising zero crossings, interpolated between samples.
double measured_hz(const std::vector<float>& x, std::size_t from, double rate) {
  double first = -1.0, last = -1.0;
  // Starts at -1 so that the first crossing makes it 0: N crossings enclose N - 1 cycles. At least
  // two crossings are needed for a span to divide by.
  int cycles = -1;
  for (std::size_t i = from + 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0F && x[i] >= 0.0F) {
      // With x[i - 1] = -0.1 and x[i] = 0.3 the fraction is -0.1 / -0.4 = 0.25, a quarter of a
      // sample after i - 1.
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++cycles;
    }
  }
  return cycles * rate / (last - first);
}

// Voice A alone, centred, no drift, no ducking, no filters in the way.
Params voice_a_only(double cents) {
  // Slot 2 is the shift in cents. Slot 4, the delay, keeps its default, which the tests below
  // expect to be 17 ms.
  return with({{0, 0.0}, {2, cents}, {5, 1.0}, {6, 0.0}, {8, 0.0}, {10, 0.0}, {11, 18000.0}, {12, 0.0}, {14, 0.0}});
}

TEST(StereoDetune, VoicePitchRatioWithinHalfACent) {
  for (const double cents : {-50.0, -9.0, 12.0, 50.0}) {
    StereoDetune unit = make(voice_a_only(cents));
    const auto input = test_support::sine(5 * 48000, 440.0, kRate, 0.5);
    std::vector<float> out;
    out.reserve(input.size());
    for (const float x : input) out.push_back(stereo_detune_tick(unit, x, x).first);
    // Skips the first 100 ms, so the silence before the delayed voice sounds and the onset stay
    // out of the count.
    const double hz = measured_hz(out, 4800, kRate);
    // For 12 cents the ratio is 2^0.01, so 440 Hz should come out near 443.06 Hz; half a cent is
    // about 0.13 Hz there.
    EXPECT_NEAR(1200.0 * std::log2(hz / 440.0), cents, 0.5) << cents;
  }
}

TEST(StereoDetune, DriftStepAndWindow) {
  StereoDetune unit = make(voice_a_only(12.0));
  for (int i = 0; i < 1000; ++i) stereo_detune_tick(unit, 0.0F, 0.0F);
  // Offset shrinks by 1 - 2^(12/1200) samples per frame.
  EXPECT_NEAR(unit.voices[0].offset, -1000 * 0.0069556, 1e-3);
  EXPECT_EQ(unit.voices[0].base_delay, 17.0 * 48.0);
  // Silence: the splice goes to the guess (t - 0.65 ls) once the 473.28-sample limit is reached.
  int frame = 1000;
  // The limit is due near frame 68043; the cap of 80000 ends the loop if no splice ever starts.
  while (!unit.voices[0].splicing && frame < 80000) {
    stereo_detune_tick(unit, 0.0F, 0.0F);
    ++frame;
  }
  EXPECT_NEAR(frame, 473.28 / 0.0069556, 2.0);
  // The drift ran negative, and the splice lands on the positive side, at 307.63 samples.
  EXPECT_NEAR(unit.voices[0].offset, 0.65 * 473.28, 0.01);
  EXPECT_EQ(unit.voices[0].splice_length, 288U);
}

TEST(StereoDetune, UnityVoiceIsAPlainDelayAndDelayChangesSplice) {
  StereoDetune unit = make(voice_a_only(0.0));
  std::vector<float> out;
  for (int i = 0; i < 2000; ++i) out.push_back(stereo_detune_tick(unit, i == 0 ? 1.0F : 0.0F, 0.0F).first);
  EXPECT_EQ(unit.voices[0].offset, 0.0);
  EXPECT_FALSE(unit.voices[0].splicing);
  // The impulse (through the input filters) comes out 17 ms late.
  std::size_t peak = 0;
  for (std::size_t i = 1; i < out.size(); ++i) {
    // The strict comparison keeps the earliest of equal peaks.
    if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
  }
  EXPECT_NEAR(static_cast<double>(peak), 17.0 * 48.0, 2.0);

  Params longer = voice_a_only(0.0);
  longer[4] = 30.0;
  // The base delay goes from 816 to 1440 samples; the voice has to splice to the new position,
  // while its offset stays 0 at unity pitch.
  stereo_detune_update(unit, longer);
  stereo_detune_tick(unit, 0.0F, 0.0F);
  EXPECT_TRUE(unit.voices[0].splicing);
  EXPECT_EQ(unit.voices[0].base_delay, 30.0 * 48.0);
  EXPECT_EQ(unit.voices[0].offset, 0.0);
}

TEST(StereoDetune, DryOnlyPassesInputUnchanged) {
  // Slots 5 and 8 at 0 silence both voices. The comparison is exact, so the dry path may not even
  // round.
  StereoDetune unit = make(with({{5, 0.0}, {8, 0.0}}));
  test_support::Noise noise(9);
  for (int i = 0; i < 5000; ++i) {
    const float l = noise.next(), r = noise.next();
    const auto [ol, orr] = stereo_detune_tick(unit, l, r);
    ASSERT_EQ(ol, l);
    ASSERT_EQ(orr, r);
  }
}

TEST(StereoDetune, TransientsDuckTheVoices) {
  StereoDetune unit = make(with({{14, 1.0}, {12, 0.0}}));
  for (int i = 0; i < 4800; ++i) stereo_detune_tick(unit, 0.0F, 0.0F);
  // A 1 kHz square wave, 24 samples per half cycle, for 25 ms after 100 ms of silence, on the left
  // input alone.
  for (int i = 0; i < 1200; ++i) stereo_detune_tick(unit, 0.9F * ((i / 24) % 2 ? 1.0F : -1.0F), 0.0F);
  EXPECT_GT(unit.voices[0].transient_hold, 0.3F);
  EXPECT_LE(unit.voices[0].transient_hold, 1.0F);
}

TEST(StereoDetune, ResetMatchesAFreshUnit) {
  const Params p = with({{16, 1.0}});
  StereoDetune used = make(p);
  test_support::Noise noise(4);
  for (int i = 0; i < 30000; ++i) stereo_detune_tick(used, noise.next(), noise.next());
  // Non-finite input last, so reset must also clear what it leaves in lines and filters. A
  // surviving NaN would fail ASSERT_EQ, since NaN is unequal to itself.
  stereo_detune_tick(used, NAN, INFINITY);
  stereo_detune_reset(used);
  StereoDetune fresh = make(p);
  const auto input = test_support::sine(48000, 330.0, kRate, 0.6);
  for (const float x : input) {
    const auto a = stereo_detune_tick(used, x, -x);
    const auto b = stereo_detune_tick(fresh, x, -x);
    ASSERT_EQ(a, b);
  }
}

TEST(StereoDetune, RobustnessSweep) {
  const Params lo{0, 0, -50, -50, 6, 0, -1, 6, 0, -1, 0, 1200, 0, 0.05, 0, 12, 0};
  const Params hi{1.5, 1.5, 50, 50, 120, 1, 1, 120, 1, 1, 900, 18000, 12, 2.5, 1, 240, 1};
  const std::array<Params, 3> sets{lo, stereo_detune_defaults(), hi};
  test_support::robustness_sweep<kStereoDetuneParameters>(
      sets,
      [](std::span<const double, kStereoDetuneParameters> p, float rate) {
        return stereo_detune_new(*stereo_history_layout(kStereoDetuneLineMs, rate), p);
      },
      [](StereoDetune& u, std::span<const double, kStereoDetuneParameters> p) { stereo_detune_update(u, p); },
      [](StereoDetune& u, float l, float r) { return stereo_detune_tick(u, l, r); });
}

TEST(StereoDetune, NoSubnormalLeftAfterNoiseAndAMinuteOfSilence) {
  StereoDetune unit = make(stereo_detune_defaults());
  test_support::Noise noise(11);
  for (int i = 0; i < 48000; ++i) stereo_detune_tick(unit, noise.next(), noise.next());
  // Decaying filter and follower states would pass through the subnormal range in this time unless
  // they are flushed to zero.
  for (int i = 0; i < 60 * 48000; ++i) stereo_detune_tick(unit, 0.0F, 0.0F);
  EXPECT_FALSE(test_support::any_subnormal(unit.left_line.samples));
  EXPECT_FALSE(test_support::any_subnormal(unit.right_line.samples));
  for (const DetuneInputFilters& f : unit.filters) {
    for (const SvfFilter* s : {&f.highpass, &f.lowpass}) EXPECT_FALSE(test_support::subnormal(s->ic1) || test_support::subnormal(s->ic2));
  }
  for (const DetuneVoice& v : unit.voices) {
    EXPECT_FALSE(test_support::subnormal(v.transient_peak) || test_support::subnormal(v.transient_slow) ||
                 test_support::subnormal(v.transient_hold));
  }
}

}  // namespace
}  // namespace fx_core::stereo_detune_test

// The delay engine, the stereo delay and the pattern delay: echo times to the sample,
// click-free time changes, clamps, and the dry path at dry/wet 0.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fx-core/units/delay_engine.hpp"
#include "fx-core/units/pattern_delay.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "fx_signals.hpp"

namespace fx_core::delay_units_test {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// ---- Delay engine ----

DelayEngine echo_engine(double delay_ms, float rate = 48000.0F) {
  DelayEngine e = delay_engine_new(1400.0F, rate);
  DelayEngineSettings s;
  s.delay_ms = delay_ms;
  s.feedback = 0.0;
  s.mix = 1.0;
  s.time_constant_ms = 0.0;
  delay_engine_smoothing(e, s);
  e.mix = 1.0;
  e.feedback = 0.0;
  return e;
}

TEST(DelayEngine, EchoLandsExactlyOnTheDelayedSample) {
  for (const float rate : {44100.0F, 48000.0F, 96000.0F}) {
    SCOPED_TRACE(rate);
    DelayEngine e = echo_engine(10.0, rate);
    const auto d = static_cast<std::size_t>(std::lround(rate / 100.0));
    std::vector<float> l(3 * d, 0.0F), r(3 * d, 0.0F);
    l[0] = 1.0F;
    r[5] = -0.5F;
    delay_engine_process(e, l, r);
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_EQ(l[i], i == d ? 1.0F : 0.0F) << i;
      ASSERT_EQ(r[i], i == d + 5 ? -0.5F : 0.0F) << i;
    }
  }
}

TEST(DelayEngine, SettingsClampAndFallBack) {
  DelayEngine e = delay_engine_new(1400.0F, 48000.0F);
  EXPECT_EQ(e.left.samples.size(), 67204U);
  EXPECT_EQ(e.delay, 350.0 * 48.0);
  EXPECT_EQ(e.feedback, static_cast<double>(0.35F));
  EXPECT_EQ(e.mix, 0.25);

  DelayEngineSettings s;
  s.delay_ms = 99999.0;
  s.feedback = 1.2;
  s.mix = -0.5;
  delay_engine_smoothing(e, s);
  EXPECT_EQ(e.delay_target, 67204.0 - 2.0);
  EXPECT_EQ(e.delay, e.delay_target);  // nothing processed yet: lands at once
  EXPECT_EQ(e.feedback_target, 0.98);
  EXPECT_EQ(e.mix_target, 0.0);
  s.delay_ms = 0.0;
  s.feedback = kNan;
  s.time_constant_ms = 6000.0;
  delay_engine_smoothing(e, s);
  EXPECT_EQ(e.delay_target, 1.0);
  EXPECT_EQ(e.feedback_target, 0.35);
  EXPECT_EQ(e.delay_coefficient, 1.0 - std::exp(-1.0 / (5.0 * 48000.0)));
  s.time_constant_ms = 0.0;
  delay_engine_smoothing(e, s);
  EXPECT_EQ(e.delay_coefficient, 1.0);

  delay_engine_set_filters(e, 0.0, 0.0, 3.0);
  EXPECT_EQ(e.wet.width_target, 2.0);
  EXPECT_EQ(e.wet.width, 2.0);
  delay_engine_set_filters(e, 0.0, 0.0, kNan);
  EXPECT_EQ(e.wet.width_target, 2.0);
  delay_engine_set_offset(e, 150.0);
  EXPECT_EQ(e.offset_target, 4800.0);
  EXPECT_EQ(e.offset, 4800.0);
}

TEST(DelayEngine, TimeChangesGlideAtMostHalfASamplePerFrame) {
  DelayEngine e = delay_engine_new(1400.0F, 48000.0F);
  DelayEngineSettings s;
  s.delay_ms = 100.0;
  delay_engine_smoothing(e, s);
  std::vector<float> l(64, 0.0F), r(64, 0.0F);
  delay_engine_process(e, l, r);
  s.delay_ms = 200.0;
  delay_engine_smoothing(e, s);
  EXPECT_EQ(e.delay, 4800.0);  // processed: now it glides
  double before = e.delay;
  for (int block = 0; block < 200; ++block) {
    std::vector<float> a(1, 0.0F), b(1, 0.0F);
    delay_engine_process(e, a, b);
    ASSERT_LE(e.delay - before, 0.5 + 1e-12);
    before = e.delay;
  }
  delay_engine_set_offset(e, 10.0);
  const double offset = e.offset;
  std::vector<float> a(1, 0.0F), b(1, 0.0F);
  delay_engine_process(e, a, b);
  EXPECT_LE(e.offset - offset, 0.25);

  delay_engine_reset(e);
  s.delay_ms = 50.0;
  delay_engine_smoothing(e, s);
  EXPECT_EQ(e.delay, 2400.0);
}

TEST(DelayEngine, DryWetZeroPassesTheInputAndNonFiniteInputStaysOut) {
  DelayEngine e = delay_engine_new(500.0F, 48000.0F);
  DelayEngineSettingsF32 s;
  s.mix = 0.0F;
  s.feedback = 0.9F;
  s.delay_ms = 5.0F;
  delay_engine_set_params_alt(e, s);
  test_support::Noise noise(3);
  std::vector<float> l(4800), r(4800);
  for (auto& v : l) v = noise.next();
  for (auto& v : r) v = noise.next();
  std::vector<float> ol = l, orr = r;
  ol[100] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> expect_l = ol;
  delay_engine_process(e, ol, orr);
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i != 100) {
      ASSERT_EQ(std::memcmp(&ol[i], &expect_l[i], 4), 0) << i;
    }
    ASSERT_EQ(std::memcmp(&orr[i], &r[i], 4), 0) << i;
  }
  for (const float v : e.left.samples) ASSERT_TRUE(std::isfinite(v));
}

// ---- Stereo delay ----

std::array<double, kStereoDelayParameters> stereo_params(double left_ms, double right_ms) {
  // left, right, feedback, crossfeed, low cut, high cut, mod rate, mod depth, right phase,
  // duck depth, duck recovery, width, dry/wet, left beats, right beats
  return {left_ms, right_ms, 0.0, 0.0, 0.0, 20000.0, 0.4, 0.0, 90, 0.0, 250, 1.0, 1.0, 0, 0};
}

StereoDelay make_stereo(const std::array<double, kStereoDelayParameters>& p, double rate = 48000.0) {
  return stereo_delay_new(*stereo_history_layout(2006.0, rate), p);
}

TEST(StereoDelay, EchoesLandExactlyOnTheDelayedSample) {
  StereoDelay d = make_stereo(stereo_params(10.0, 20.0));
  for (int i = 0; i < 2000; ++i) {
    const auto [l, r] = stereo_delay_tick(d, i == 0 ? 1.0F : 0.0F, i == 0 ? 1.0F : 0.0F, 120.0);
    ASSERT_EQ(l, i == 480 ? 1.0F : 0.0F) << i;
    ASSERT_EQ(r, i == 960 ? 1.0F : 0.0F) << i;
  }
  // Beats of the tempo: 1 beat at 120 bpm is 500 ms; 4 beats at 60 bpm clamp to 2000 ms.
  auto p = stereo_params(10.0, 10.0);
  p[13] = 1.0;
  p[14] = 4.0;
  StereoDelay b = make_stereo(p);
  stereo_delay_tick(b, 0.0F, 0.0F, 120.0);
  EXPECT_EQ(b.fade[0].to, 24000.0);
  EXPECT_EQ(b.fade[1].to, 96000.0);
  StereoDelay c = make_stereo(p);
  stereo_delay_tick(c, 0.0F, 0.0F, 60.0);
  EXPECT_EQ(c.fade[1].to, 96000.0);
}

// Largest step between neighbouring output samples while the time changes under a sine.
double largest_step(StereoDelay& d, std::array<double, kStereoDelayParameters> p, double to_ms,
                    int change_at) {
  const std::vector<float> x = test_support::sine(24000, 440.0, 48000.0, 0.5);
  double step = 0.0;
  float last = 0.0F;
  for (int i = 0; i < 24000; ++i) {
    if (i == change_at) {
      p[0] = to_ms;
      stereo_delay_update(d, p);
    }
    const float y = stereo_delay_tick(d, x[static_cast<std::size_t>(i)], 0.0F, 120.0).first;
    if (i > 6000) step = std::max(step, static_cast<double>(std::fabs(y - last)));
    last = y;
  }
  return step;
}

TEST(StereoDelay, TimeChangesCrossfadeWithoutClicks) {
  auto p = stereo_params(100.0, 100.0);
  StereoDelay d = make_stereo(p);
  // A sine of 0.5 at 440 Hz moves at most 0.029 per sample; a switch between two phases of
  // it could jump by up to 1.
  const double sine_slope = 0.5 * 2.0 * std::numbers::pi * 440.0 / 48000.0;
  const double fade_slope = 1.5 * 1.0 / 1152.0;  // weight slope x largest difference
  EXPECT_LE(largest_step(d, p, 101.13, 12000), sine_slope + fade_slope + 1e-4);
  EXPECT_EQ(d.fade[0].to, 101.13 * 48.0);

  // A change during a crossfade waits for its end.
  StereoDelay w = make_stereo(p);
  for (int i = 0; i < 10; ++i) stereo_delay_tick(w, 0.0F, 0.0F, 120.0);
  p[0] = 120.0;
  stereo_delay_update(w, p);
  stereo_delay_tick(w, 0.0F, 0.0F, 120.0);
  EXPECT_EQ(w.fade[0].to, 5760.0);
  p[0] = 150.0;
  stereo_delay_update(w, p);
  for (int i = 0; i < 1151; ++i) stereo_delay_tick(w, 0.0F, 0.0F, 120.0);
  EXPECT_EQ(w.fade[0].to, 5760.0);
  stereo_delay_tick(w, 0.0F, 0.0F, 120.0);
  EXPECT_EQ(w.fade[0].to, 7200.0);
}

TEST(StereoDelay, DryWetZeroIsExactWhileTheLinesKeepFilling) {
  auto p = stereo_params(10.0, 10.0);
  p[12] = 0.0;
  p[2] = 0.5;
  p[7] = 6.0;  // deepest modulation on a short delay: the clamp keeps the read inside
  p[0] = 1.0;
  StereoDelay d = make_stereo(p);
  test_support::Noise noise(11);
  for (int i = 0; i < 4800; ++i) {
    const float a = noise.next(), b = noise.next();
    const auto [l, r] = stereo_delay_tick(d, a, b, 120.0);
    ASSERT_EQ(std::memcmp(&l, &a, 4), 0);
    ASSERT_EQ(std::memcmp(&r, &b, 4), 0);
  }
  p[12] = 1.0;
  stereo_delay_update(d, p);
  float heard = 0.0F;
  for (int i = 0; i < 200; ++i) heard = std::max(heard, std::fabs(stereo_delay_tick(d, 0.0F, 0.0F, 120.0).first));
  EXPECT_GT(heard, 0.01F);
}

TEST(StereoDelay, DuckingQuietsTheWetSignalByItsDepth) {
  auto p = stereo_params(5.0, 5.0);
  p[9] = 30.0;
  StereoDelay d = make_stereo(p);
  float y = 0.0F;
  for (int i = 0; i < 9600; ++i) y = stereo_delay_tick(d, 1.0F, 1.0F, 120.0).first;
  // Dry/wet 1: the output is the echo of the full-scale input, ducked by 30 dB.
  EXPECT_NEAR(y, 1.0F / std::pow(10.0F, 1.5F), 1e-4F);
}

// ---- Pattern delay ----

std::array<double, kPatternDelayParameters> single_tap(double level_a) {
  auto p = pattern_delay_defaults();
  p[0] = 1.0;   // dry/wet
  p[3] = 0.0;   // feedback
  p[8] = 0.0;   // wet low cut off
  p[9] = 0.0;   // wet high cut off
  p[10] = 0.0;  // no ducking
  p[13] = 0.0;  // trim
  for (std::size_t t = 0; t < 8; ++t) {
    p[14 + 3 * t + 1] = t == 0 ? level_a : 0.0;
    p[14 + 3 * t + 2] = 0.0;
  }
  return p;
}

PatternDelay make_pattern(const std::array<double, kPatternDelayParameters>& p) {
  return pattern_delay_new(*stereo_history_layout(6000.0, 48000.0), p);
}

TEST(PatternDelay, TapsSoundAtTheirMultipleOfTheBaseTime) {
  struct Case {
    double division, base_ms, tempo;
    std::size_t frames;  // of tap A (factor 0.5)
  };
  const Case cases[] = {
      {1, 360, 120.0, 12000},  // "1/4" at 120 bpm: 500 ms base
      {1, 360, 0.0, 12000},    // tempo 0 counts as 120
      {1, 360, kNan, 12000},
      {4, 360, 120.0, 6000},   // "1/8"
      {0, 10, 120.0, 480},     // free time below 20 ms plays at 20
      {0, 360, 120.0, 8640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.division);
    SCOPED_TRACE(c.base_ms);
    auto p = single_tap(1.0);
    p[2] = c.division;
    p[1] = c.base_ms;
    PatternDelay d = make_pattern(p);
    for (std::size_t i = 0; i <= c.frames + 10; ++i) {
      const auto [l, r] = pattern_delay_tick(d, i == 0 ? 1.0F : 0.0F, 0.0F, c.tempo);
      ASSERT_EQ(l, i == c.frames ? 1.0F : 0.0F) << i;
      ASSERT_EQ(r, 0.0F);
    }
  }
}

// Without feedback, wet filters or ducking a frame's output depends only on the lines and
// the current tap levels and pans, so a unit whose levels and pans change mid-run must give
// the same samples from then on as one built with the new values: nothing read under the
// old values may linger.
TEST(PatternDelay, TapLevelAndPanChangesTakeEffectAtOnce) {
  auto before = single_tap(0.84);
  before[14 + 3 * 1 + 1] = 0.39;
  before[14 + 3 * 1 + 2] = 0.65;
  before[14 + 3 * 2 + 1] = 0.53;
  before[14 + 3 * 5 + 1] = 0.2;
  before[14 + 3 * 5 + 2] = -0.3;
  auto after = before;
  after[14 + 1] = 0.0;              // A silent
  after[14 + 3 * 2 + 2] = -1.0;     // C panned hard left
  after[14 + 3 * 6 + 1] = 0.7;      // G joins
  after[14 + 3 * 7 + 1] = 0.1;      // and H: five taps, two groups
  after[14 + 3 * 7 + 2] = 0.4;
  PatternDelay changed = make_pattern(before);
  PatternDelay fixed = make_pattern(after);
  test_support::Noise noise(9);
  for (int i = 0; i < 120000; ++i) {
    if (i == 90001) std::copy(after.begin(), after.end(), changed.parameters.begin());
    const float l = noise.next(), r = noise.next();
    const auto a = pattern_delay_tick(changed, l, r, 120.0);
    const auto b = pattern_delay_tick(fixed, l, r, 120.0);
    if (i >= 90001) {
      ASSERT_EQ(a.first, b.first) << i;
      ASSERT_EQ(a.second, b.second) << i;
    }
  }
}

TEST(PatternDelay, DryWetZeroIsExactAndFeedbackTapChangesFade) {
  auto p = pattern_delay_defaults();
  p[0] = 0.0;
  PatternDelay d = make_pattern(p);
  test_support::Noise noise(5);
  for (int i = 0; i < 4800; ++i) {
    const float a = noise.next(), b = noise.next();
    const auto [l, r] = pattern_delay_tick(d, a, b, 120.0);
    ASSERT_EQ(std::memcmp(&l, &a, 4), 0);
    ASSERT_EQ(std::memcmp(&r, &b, 4), 0);
  }
  d.parameters[4] = 3.0;
  pattern_delay_tick(d, 0.0F, 0.0F, 120.0);
  EXPECT_EQ(d.feedback_tap.from, 2.0);
  EXPECT_EQ(d.feedback_tap.to, 3.0);
  EXPECT_EQ(d.feedback_tap.counter, 1U);
  pattern_delay_reset(d);
  pattern_delay_tick(d, 0.0F, 0.0F, 120.0);
  EXPECT_EQ(d.feedback_tap.from, 3.0);
  EXPECT_EQ(d.feedback_tap.counter, d.fade_frames);
}

// Resting taps are read four at a time; lines of unequal length are always read one tap at
// a time. Both must give the same samples through pans of either sign, silent taps, two
// groups of taps, time and level changes and many passes over the lines' ends.
TEST(PatternDelay, TapsReadTogetherGiveTheOneByOneSamples) {
  auto p = pattern_delay_defaults();
  p[1] = 90.0;   // the longest tap, 4 x base, fits the short lines below
  p[3] = 0.6;    // feedback keeps the lines busy
  for (std::size_t t = 0; t < 8; ++t) {
    p[14 + 3 * t + 1] = t == 4 ? 0.0 : 0.15 + 0.1 * static_cast<double>(t % 3);
    p[14 + 3 * t + 2] = (t % 2 == 0 ? -0.3 : 0.25) * static_cast<double>(t % 4);
  }
  const auto lines = [](std::uint64_t left, std::uint64_t right) {
    StereoHistoryLayout layout;
    layout.left = {left, 4 * left};
    layout.right = {right, 4 * right};
    return layout;
  };
  PatternDelay together = pattern_delay_new(lines(20000, 20000), p);
  PatternDelay one_by_one = pattern_delay_new(lines(20000, 20001), p);
  test_support::Noise noise(17);
  for (int i = 0; i < 90000; ++i) {
    if (i == 25003) p[1] = 70.0;            // every tap crossfades, then rests again
    if (i == 40000) p[14 + 3 * 1 + 1] = 0;  // B silent too
    if (i == 52001) p[14 + 3 * 6 + 2] = -1.0;
    if (i == 60000) {
      for (std::size_t t = 3; t < 8; ++t) p[14 + 3 * t + 1] = 0.0;  // one group only
    }
    std::copy(p.begin(), p.end(), together.parameters.begin());
    std::copy(p.begin(), p.end(), one_by_one.parameters.begin());
    const float l = noise.next(), r = noise.next();
    const auto a = pattern_delay_tick(together, l, r, 120.0);
    const auto b = pattern_delay_tick(one_by_one, l, r, 120.0);
    ASSERT_EQ(std::memcmp(&a.first, &b.first, 4), 0) << i;
    ASSERT_EQ(std::memcmp(&a.second, &b.second, 4), 0) << i;
  }
}

TEST(PatternDelay, BaseTimeChangesCrossfadeWithoutClicks) {
  auto p = single_tap(1.0);
  p[1] = 200.0;
  PatternDelay d = make_pattern(p);
  const std::vector<float> x = test_support::sine(30000, 440.0, 48000.0, 0.5);
  double step = 0.0;
  float last = 0.0F;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (i == 15000) d.parameters[1] = 203.3;
    const float y = pattern_delay_tick(d, x[i], 0.0F, 120.0).first;
    if (i > 6000) step = std::max(step, static_cast<double>(std::fabs(y - last)));
    last = y;
  }
  const double sine_slope = 0.5 * 2.0 * std::numbers::pi * 440.0 / 48000.0;
  EXPECT_LE(step, sine_slope + 1.5 / 1152.0 + 1e-4);
}

}  // namespace
}  // namespace fx_core::delay_units_test

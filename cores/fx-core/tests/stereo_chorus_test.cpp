// The stereo chorus and the chorus engine: read delays measured with a ramp, the tempo
// lock, the base-delay crossfade, settings sanitizing, the engine's switch and dry/wet 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "fx-core/units/stereo_chorus.hpp"
#include "fx_signals.hpp"
#include "modulation_fixtures.hpp"

namespace fx_core::stereo_chorus_test {
namespace {

constexpr double kRate = 48000.0;

StereoChorus chorus_at(const StereoChorusSettings& s, double rate = kRate) {
  return stereo_chorus_new(*stereo_history_layout(78.0, rate), s);
}

// One plain voice: the read delay is the oscillator alone.
StereoChorusSettings plain_voice() {
  StereoChorusSettings s;
  s.voices = 1;
  s.phase_spread = 0.0;
  s.blend = 0.0;
  s.drift = 0.0;
  s.wet_low_cut = 0.0;
  s.wet_high_cut = 0.0;
  s.wet_width = 1.0;
  s.wet_gain_db = 0.0;
  s.dry_wet = 1.0;
  return s;
}

TEST(StereoChorus, OneVoiceReadsAtBasePlusTheSweptExcursion) {
  StereoChorusSettings s = plain_voice();
  s.rate = 2.0;
  s.right_phase = 90.0;
  StereoChorus c = chorus_at(s);
  const double base = 9.0 * 48.0, excursion = 3.2 * 48.0;
  double worst = 0.0;
  for (std::size_t n = 0; n < 48000; ++n) {
    const float x = test_support::Ramp::at(n);
    const auto [l, r] = stereo_chorus_tick(c, true, x, x);
    if (n < 1000) continue;  // the lines fill first
    const double p = 2.0 * static_cast<double>(n) / kRate;
    const double want_l = base + (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * p)) * excursion;
    const double want_r = base + (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * (p + 0.25))) * excursion;
    worst = std::max({worst, std::fabs(test_support::Ramp::delay_of(n, l) - want_l),
                      std::fabs(test_support::Ramp::delay_of(n, r) - want_r)});
  }
  // Two whole cycles at 2 Hz: a period 1 % off would miss by about 10 samples here.
  EXPECT_LT(worst, 0.05);
}

TEST(StereoChorus, TempoLockSetsTheOscillatorRate) {
  struct Case {
    double beats, tempo, hz;
  };
  for (const Case k : {Case{4.0, 120.0, 0.5}, Case{0.02, 300.0, 12.0}, Case{1.0, 90.0, 1.5}}) {
    StereoChorusSettings s = plain_voice();
    s.cycle_beats = k.beats;
    StereoChorus c = chorus_at(s);
    stereo_chorus_set_tempo(c, k.tempo);
    EXPECT_DOUBLE_EQ(c.increment.target, k.hz / kRate) << k.beats;
    // A tempo that is not positive and finite changes nothing.
    for (const double bad : {0.0, -120.0, std::nan("")}) {
      stereo_chorus_set_tempo(c, bad);
      EXPECT_DOUBLE_EQ(c.increment.target, k.hz / kRate);
    }
  }
  // Measured: 2 beats at 150 BPM is 1.25 Hz.
  StereoChorusSettings s = plain_voice();
  s.cycle_beats = 2.0;
  StereoChorus c = chorus_at(s);
  stereo_chorus_set_tempo(c, 150.0);
  std::vector<double> delays;
  for (std::size_t n = 0; n < 4 * 48000; ++n) {
    const auto [l, r] = stereo_chorus_tick(c, true, test_support::Ramp::at(n), 0.0F);
    if (n >= 1000) delays.push_back(test_support::Ramp::delay_of(n, l));
  }
  EXPECT_NEAR(test_support::mean_period(delays), kRate / 1.25, kRate / 1.25 * 0.01);
}

TEST(StereoChorus, BaseDelayChangeCrossfadesAndASecondChangeWaits) {
  StereoChorusSettings s = plain_voice();
  s.excursion = 0.0;
  StereoChorus c = chorus_at(s);
  std::size_t n = 0;
  for (; n < 4000; ++n)
    stereo_chorus_tick(c, true, test_support::Ramp::at(n), test_support::Ramp::at(n));
  s.base_delay = 20.0;
  stereo_chorus_update(c, s);
  ASSERT_EQ(c.fade_length, 1152U);
  std::vector<double> d;
  for (std::size_t k = 0; k < 1152 + 10; ++k, ++n) {
    if (k == 100) {
      s.base_delay = 30.0;  // arrives during the fade
      stereo_chorus_update(c, s);
    }
    d.push_back(test_support::Ramp::delay_of(
        n,
        stereo_chorus_tick(c, true, test_support::Ramp::at(n), test_support::Ramp::at(n)).first));
  }
  const auto smooth = [](double f) { return (3.0 - 2.0 * f) * f * f; };
  for (const std::size_t k : {std::size_t{0}, std::size_t{288}, std::size_t{576}, std::size_t{1000}}) {
    const double want = 432.0 + (960.0 - 432.0) * smooth(static_cast<double>(k) / 1152.0);
    EXPECT_NEAR(d[k], want, 0.05) << k;
  }
  // The fade to 20 ms ends; only then the one to 30 ms starts, from 960 samples.
  EXPECT_NEAR(d[1152], 960.0, 0.05);
  EXPECT_NEAR(d[1153], 960.0 + (1440.0 - 960.0) * smooth(1.0 / 1152.0), 0.05);
}

TEST(StereoChorus, SanitizingClampsAndReplacesNonFiniteFields) {
  StereoChorusSettings in;
  in.voices = 0;
  in.rate = 100.0;
  in.base_delay = std::nan("");
  in.excursion = -3.0;
  in.wet_high_cut = std::numeric_limits<double>::infinity();
  in.dry_wet = 2.0;
  const StereoChorusSettings s = stereo_chorus_settings_sanitize(in);
  EXPECT_EQ(s.voices, 1);
  EXPECT_EQ(s.rate, 12.0);
  EXPECT_EQ(s.base_delay, 9.0);
  EXPECT_EQ(s.excursion, 0.0);
  EXPECT_EQ(s.wet_high_cut, 9600.0);
  EXPECT_EQ(s.dry_wet, 1.0);
  in.voices = 9;
  EXPECT_EQ(stereo_chorus_settings_sanitize(in).voices, 4);
}

TEST(StereoChorus, NodeValuesMapToSettingsInNodeOrder) {
  const std::array<double, kStereoChorusParameters> node = {2.7, 1.5, 4, 12, 5, 0.5, 45, 0.25,
                                                            0.1, 200, 8000, 1.5, -3, 0.8, 2};
  const StereoChorusSettings s = stereo_chorus_settings_from_node(node);
  EXPECT_EQ(s.voices, 2);
  EXPECT_EQ(s.rate, 1.5);
  EXPECT_EQ(s.excursion, 4.0);
  EXPECT_EQ(s.base_delay, 12.0);
  EXPECT_EQ(s.tap_spread, 5.0);
  EXPECT_EQ(s.right_phase, 45.0);
  EXPECT_EQ(s.wet_gain_db, -3.0);
  EXPECT_EQ(s.dry_wet, 0.8);
  EXPECT_EQ(s.cycle_beats, 2.0);
}

TEST(StereoChorus, DryWetZeroIsBitExactWhileTheLinesFill) {
  StereoChorusSettings s;
  s.dry_wet = 0.0;
  StereoChorus c = chorus_at(s);
  test_support::Noise noise(3);
  for (int i = 0; i < 4800; ++i) {
    const float l = noise.next(), r = noise.next();
    const auto [ol, orr] = stereo_chorus_tick(c, true, l, r);
    ASSERT_EQ(ol, l);
    ASSERT_EQ(orr, r);
  }
  EXPECT_NE(history_sample(c.left, 1), 0.0F);
}

// While nothing moves the voices' delays are worked out frames ahead. Applying the same
// settings before every tick keeps that from ever happening, so both choruses must give
// the same samples through changes that land between those frames.
TEST(StereoChorus, DelaysWorkedOutAheadGiveTheFrameByFrameSamples) {
  StereoChorusSettings s;
  s.voices = 4;
  s.blend = 0.3;
  StereoChorus ahead = chorus_at(s);
  StereoChorus plain = chorus_at(s);
  test_support::Noise noise(5);
  double tempo = 120.0;
  for (int i = 0; i < 24000; ++i) {
    // Crossfades and a reset first: the glides rest through them. Gliding changes last.
    if (i == 1003) s.base_delay = 14.0;
    if (i == 4005) s.tap_spread = 3.0;
    if (i == 7007) {
      stereo_chorus_reset(ahead);
      stereo_chorus_reset(plain);
    }
    if (i == 9009) s.dry_wet = 0.0;  // voices not read
    if (i == 12011) s.dry_wet = 0.8;
    if (i == 14013) s.cycle_beats = 2.0;
    if (i == 16015) tempo = 97.0;
    if (i == 18017) s.rate = 2.5;
    if (i % 64 == 0 || i % 1000 == 3) {
      stereo_chorus_update(ahead, s);
      stereo_chorus_update(plain, s);
    }
    stereo_chorus_set_tempo(ahead, tempo);
    stereo_chorus_set_tempo(plain, tempo);
    stereo_chorus_apply(plain);
    const float l = noise.next(), r = noise.next();
    const auto a = stereo_chorus_tick(ahead, true, l, r);
    const auto b = stereo_chorus_tick(plain, true, l, r);
    ASSERT_EQ(a.first, b.first) << i;
    ASSERT_EQ(a.second, b.second) << i;
  }
}

TEST(StereoChorus, DroppedVoicesFadeOutAndAreThenSkipped) {
  StereoChorusSettings s;
  s.voices = 4;
  StereoChorus c = chorus_at(s);
  stereo_chorus_tick(c, true, 0.1F, 0.1F);
  s.voices = 1;
  stereo_chorus_update(c, s);
  stereo_chorus_tick(c, true, 0.1F, 0.1F);
  EXPECT_GT(c.voice_gain[3].current, 0.9);
  for (int i = 0; i < 48000; ++i) stereo_chorus_tick(c, true, 0.1F, 0.1F);
  for (int v = 1; v < 4; ++v) EXPECT_EQ(c.voice_gain[v].current, 0.0) << v;
  EXPECT_EQ(c.voice_gain[0].current, 1.0);
}

// The voices are read four at a time unless `reads_in_lanes` is off; both must give the
// same samples. Voices without gain are skipped one at a time and masked out four at a
// time: a burst near the float maximum makes their reads overflow, which must not reach
// the sum once their gain is 0 (NaN frames from the one live voice match NaN).
TEST(StereoChorus, VoicesReadTogetherGiveTheOneByOneSamples) {
  StereoChorusSettings s = plain_voice();
  s.voices = 4;
  s.tap_spread = 18.0;
  s.phase_spread = 0.6;
  s.drift = 0.4;
  s.dry_wet = 0.7;
  StereoChorus together = chorus_at(s);
  StereoChorus one_by_one = chorus_at(s);
  one_by_one.reads_in_lanes = false;
  test_support::Noise noise(23);
  int silent_frames_checked = 0;
  for (int i = 0; i < 96000; ++i) {
    if (i == 2000) s.voices = 1;   // voices 2..4 fade out and are then silent
    if (i == 60000) s.voices = 3;  // two come back
    if (i == 61000) s.voices = 2;  // one leaves again while still gliding
    if (i == 9001) s.base_delay = 4.0;  // a crossfade
    stereo_chorus_update(together, s);
    stereo_chorus_update(one_by_one, s);
    float l = noise.next();
    float r = noise.next();
    if (i % 20000 >= 15000 && i % 20000 < 15004) l = r = (i % 2 == 0 ? 3e38F : -3e38F);
    const auto a = stereo_chorus_tick(together, true, l, r);
    const auto b = stereo_chorus_tick(one_by_one, true, l, r);
    const auto same = [](float x, float y) {
      return std::memcmp(&x, &y, 4) == 0 || (std::isnan(x) && std::isnan(y));
    };
    ASSERT_TRUE(same(a.first, b.first)) << i << ": " << a.first << " " << b.first;
    ASSERT_TRUE(same(a.second, b.second)) << i << ": " << a.second << " " << b.second;
    if (together.voice_gain[3].current == 0.0 && std::isfinite(a.first)) ++silent_frames_checked;
  }
  EXPECT_GT(silent_frames_checked, 30000);
}

TEST(StereoChorus, NonFiniteInputIsStoredAsSilence) {
  StereoChorus c = chorus_at(StereoChorusSettings{});
  stereo_chorus_tick(c, true, std::nan(""), std::numeric_limits<float>::infinity());
  EXPECT_EQ(history_sample(c.left, 1), 0.0F);
  EXPECT_EQ(history_sample(c.right, 1), 0.0F);
  for (int i = 0; i < 9600; ++i) {
    const auto [l, r] = stereo_chorus_tick(c, true, 0.5F, -0.5F);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
  }
}

TEST(ChorusEngine, LinesFitTheRateAndTheSwitchIsImmediateBeforeTheFirstTick) {
  ChorusEngine e = chorus_engine_new(44100.0F);
  EXPECT_EQ(e.chorus.left.samples.size(), 3443U);
  EXPECT_EQ(chorus_engine_new(1000.0F).chorus.rate, 8000.0);
  EXPECT_EQ(chorus_engine_new(std::nanf("")).chorus.rate, 48000.0);

  // Off: the input pair passes untouched, though the chorus hears the dry pair.
  auto [l0, r0] = chorus_engine_tick(e, 0.3F, 0.3F, 0.7F, -0.7F);
  EXPECT_EQ(l0, 0.7F);
  EXPECT_EQ(r0, -0.7F);

  ChorusEngine on = chorus_engine_new(48000.0F);
  chorus_update_enabled(on, true, StereoChorusSettings{});
  EXPECT_EQ(on.mix.current, 1.0);
  // After the first tick a switch glides.
  chorus_engine_tick(on, 0.0F, 0.0F, 0.0F, 0.0F);
  chorus_update_enabled(on, false, StereoChorusSettings{});
  chorus_engine_tick(on, 0.0F, 0.0F, 0.0F, 0.0F);
  EXPECT_GT(on.mix.current, 0.9);
  EXPECT_LT(on.mix.current, 1.0);
  // A clear keeps on/off but ends the glide.
  chorus_engine_clear(on);
  EXPECT_EQ(on.mix.current, 0.0);
  EXPECT_FALSE(on.running);
}

TEST(ChorusEngine, ClampWidth) {
  struct Case {
    float in, stored;
  };
  for (const Case k : {Case{2.5F, 2.0F}, Case{-1.0F, 0.0F}, Case{1.34F, 1.34F}}) {
    float w = 1.0F;
    chorus_clamp_width(w, k.in);
    EXPECT_EQ(w, k.stored);
  }
}

}  // namespace
}  // namespace fx_core::stereo_chorus_test

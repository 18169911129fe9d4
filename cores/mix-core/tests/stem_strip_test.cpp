/*
 * Exercises the channel strip, a three-band equaliser followed by a compressor and a bypass
 * crossfade, from settings validation to many strips processed in one call. Strips are prepared
 * from settings, given new ones through stem_strip_apply, run, and then judged by both output
 * samples and internal state such as the compressor envelope and the update countdown. The block
 * tests compare with a reference: a plain rewrite of the frame steps, the frame-by-frame call, or
 * one call per strip. These comparisons are bit for bit, so a shortcut in the strip may not alter
 * even the last bit. The final test counts allocations while a strip runs on its own thread.
 */
#include "mix-core/stem_strip.hpp"

#include "../src/fast_db.hpp"
#include "alloc-guard/alloc_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

namespace mix_core::stem_strip_test {
namespace {

constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The combination that makes a strip transparent: flat gains, bypass on and compressor off.
StemStripSettings flat_bypassed() {
  StemStripSettings s;
  s.bypass = true;
  s.compressor_enabled = false;
  return s;
}

// Threshold -20 dB, ratio 4, hard knee, on, EQ flat.
StemStripSettings compressing() {
  StemStripSettings s;
  // In order: threshold, ratio, attack, release, knee and makeup. The 1 ms attack makes the
  // envelope settle quickly in tests that wait for a steady value.
  s.compressor = {-20.0F, 4.0F, 1.0F, 50.0F, 0.0F, 0.0F};
  s.compressor_enabled = true;
  return s;
}

// Returns the strip by value, so each test owns its state and can copy it for a reference. The
// settings passed in must be valid, since the result is dereferenced.
StemStrip prepared(const StemStripSettings& s, double rate = kRate) {
  auto strip = stem_strip_prepare(s, rate);
  EXPECT_TRUE(strip.has_value());
  return *strip;
}

// The peak of 0.5 is about -6 dB, well over the -20 dB threshold of compressing(). The index
// carries the phase, so any frame can be computed again later without keeping a buffer.
float sine(std::size_t i) { return 0.5F * std::sin(0.05F * static_cast<float>(i)); }

// Operator == would call two NaNs different and would accept -0 for 0; comparing the bits gets
// both right.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// ---- validation -------------------------------------------------------------------------

struct Invalid {
  const char* name;
  void (*mutate)(StemStripSettings&);
  std::string_view field;
};

TEST(StemStripValidation, FirstFailingFieldIsNamed) {
  const Invalid cases[] = {
      {"schema 2 wins over a bad gain",
       [](StemStripSettings& s) {
         s.schema_version = 2;
         s.low_shelf_gain = 99.0F;
       },
       "schema version"},
      {"low 12.5", [](StemStripSettings& s) { s.low_shelf_gain = 12.5F; }, "low shelf gain"},
      {"middle NaN", [](StemStripSettings& s) { s.middle_gain = kNaN; }, "middle gain"},
      {"high -inf", [](StemStripSettings& s) { s.high_shelf_gain = -kInf; }, "high shelf gain"},
      {"gain before compressor",
       [](StemStripSettings& s) {
         s.high_shelf_gain = 13.0F;
         s.compressor.threshold = 1.0F;
       },
       "high shelf gain"},
      {"threshold 0.1", [](StemStripSettings& s) { s.compressor.threshold = 0.1F; },
       "compressor threshold"},
      {"ratio 0.9", [](StemStripSettings& s) { s.compressor.ratio = 0.9F; }, "compressor ratio"},
      {"ratio inf", [](StemStripSettings& s) { s.compressor.ratio = kInf; }, "compressor ratio"},
      {"attack 0.05", [](StemStripSettings& s) { s.compressor.attack = 0.05F; },
       "compressor attack"},
      {"release 2001", [](StemStripSettings& s) { s.compressor.release = 2001.0F; },
       "compressor release"},
      {"knee -1", [](StemStripSettings& s) { s.compressor.knee = -1.0F; }, "compressor knee"},
      {"makeup NaN", [](StemStripSettings& s) { s.compressor.makeup_gain = kNaN; },
       "compressor makeup gain"},
  };
  for (const auto& c : cases) {
    // Each case mutates a fresh default, so a failure can come only from the fields it touches.
    StemStripSettings s;
    c.mutate(s);
    auto strip = stem_strip_prepare(s, kRate);
    ASSERT_FALSE(strip.has_value()) << c.name;
    EXPECT_EQ(strip.error().display(), c.field) << c.name;
  }
}

TEST(StemStripValidation, BoundsAreInclusive) {
  StemStripSettings s;
  s.low_shelf_gain = 12.0F;
  s.middle_gain = -12.0F;
  s.compressor = {-60.0F, 20.0F, 0.1F, 2000.0F, 0.0F, 12.0F};
  EXPECT_TRUE(stem_strip_prepare(s, kRate).has_value());
  // The opposite end of each compressor range, given to the checker directly without preparing a
  // strip.
  s.compressor = {0.0F, 1.0F, 200.0F, 1.0F, 24.0F, -12.0F};
  EXPECT_TRUE(compressor_settings_check(s.compressor).has_value());
}

TEST(StemStripValidation, SampleRate) {
  for (double rate : {8000.0, 384000.0})
    EXPECT_TRUE(stem_strip_prepare({}, rate).has_value()) << rate;
  // NaN and infinity are listed because they need to be refused just like a rate slightly out of
  // range.
  for (double rate : {7999.0, 384001.0, std::nan(""), HUGE_VAL}) {
    auto strip = stem_strip_prepare({}, rate);
    ASSERT_FALSE(strip.has_value()) << rate;
    EXPECT_EQ(strip.error().display(), "sample rate");
  }
}

TEST(StemStripValidation, RejectedApplyLeavesStripUnchanged) {
  StemStrip strip = prepared(compressing());
  // Five frames leave the update countdown partway, so a rejected call that restarted it would be
  // noticed.
  for (int i = 0; i < 5; ++i) stem_strip_process_frame(strip, 0.9F, 0.9F);
  const StemStrip before = strip;
  StemStripSettings bad = compressing();
  // This gain is valid and comes before the bad attack in checking order. If settings were stored
  // while being checked, it would already have reached the strip when the attack fails.
  bad.middle_gain = 6.0F;
  bad.compressor.attack = kNaN;
  auto r = stem_strip_apply(strip, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "compressor attack");
  EXPECT_EQ(strip.parameters[1].target, before.parameters[1].target);
  EXPECT_EQ(strip.applied.middle_gain, before.applied.middle_gain);
  EXPECT_EQ(strip.countdown, before.countdown);
  // And the next frames are the ones the untouched strip would give.
  StemStrip twin = before;
  // Comparing a few fields cannot prove that nothing moved; 64 equal frames from a copy also cover
  // filter history and envelope.
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(stem_strip_process_frame(strip, sine(i), 0.8F),
              stem_strip_process_frame(twin, sine(i), 0.8F));
  }
}

// ---- transparency -----------------------------------------------------------------------

TEST(StemStripTransparent, FlatBypassedOffPassesBitsUntilProcessingSettingsArrive) {
  StemStrip strip = prepared(flat_bypassed());
  // Values that arithmetic would disturb: NaN, infinities, negative zero, a subnormal and a sample
  // above full scale. They survive only if the strip does no processing at all.
  const float odd[] = {kNaN, -kInf, kInf, -0.0F, 1e-40F, 3.5F, -1.0F};
  for (float v : odd) {
    auto [l, r] = stem_strip_process_frame(strip, v, -v);
    EXPECT_TRUE(same_bits(l, v) && same_bits(r, -v)) << v;
  }
  // The flag bytes have no effect on the sound, so changing them must not start the processing.
  StemStripSettings other_flags = flat_bypassed();
  other_flags.flags_a = {1, 2, 3};
  other_flags.flags_b = {4, 5, 6};
  ASSERT_TRUE(stem_strip_apply(strip, other_flags).has_value());
  EXPECT_TRUE(strip.transparent);

  StemStripSettings middle = flat_bypassed();
  middle.middle_gain = 1.0F;
  ASSERT_TRUE(stem_strip_apply(strip, middle).has_value());
  // The strip has left its flat target once and may hold a glide under way, so going back to the
  // flat settings does not make it transparent again.
  ASSERT_TRUE(stem_strip_apply(strip, flat_bypassed()).has_value());
  EXPECT_FALSE(strip.transparent);
  // Still bypassed, so the output equals the input, but the strip now runs.
  auto [l, r] = stem_strip_process_frame(strip, 0.25F, kNaN);
  EXPECT_EQ(l, 0.25F);
  EXPECT_TRUE(std::isnan(r));
  // The first active frame finds the countdown at 0, performs the update and starts a new
  // interval, of which one frame is now used.
  EXPECT_EQ(strip.countdown, kStemStripUpdateFrames - 1);
}

TEST(StemStripTransparent, BypassedActiveStripReturnsInputAsReceived) {
  // Strong settings behind the bypass: anything of the wet signal leaking through would change the
  // samples visibly.
  StemStripSettings s = compressing();
  s.middle_gain = 9.0F;
  s.bypass = true;
  StemStrip strip = prepared(s);
  ASSERT_FALSE(strip.transparent);
  for (std::size_t i = 0; i < 2000; ++i) {
    // In an active strip, a NaN becomes silence for the filters, but a full bypass must still hand
    // back the raw input and not the cleaned copy.
    const float x = i == 700 ? kNaN : sine(i);
    auto [l, r] = stem_strip_process_frame(strip, x, 2.0F * x);
    ASSERT_TRUE(same_bits(l, x) && same_bits(r, 2.0F * x)) << i;
  }
}

TEST(StemStripTransparent, FlatActiveStripWithCompressorOffIsBitExact) {
  StemStripSettings s;  // flat, not bypassed, compressor off (its settings would compress)
  s.compressor = {-40.0F, 10.0F, 0.1F, 10.0F, 0.0F, 6.0F};
  StemStrip strip = prepared(s);
  ASSERT_FALSE(strip.transparent);
  for (std::size_t i = 0; i < 4000; ++i) {
    auto [l, r] = stem_strip_process_frame(strip, sine(i), -sine(i + 3));
    // Exact equality requires that flat bands act as identity and that a compressor mix of 0 gives
    // a gain of exactly 1.
    ASSERT_EQ(l, sine(i)) << i;
    ASSERT_EQ(r, -sine(i + 3)) << i;
  }
  // A nonfinite sample is read as silence when the strip is not bypassed.
  StemStrip fresh = prepared(s);
  auto [l, r] = stem_strip_process_frame(fresh, kNaN, kInf);
  EXPECT_EQ(l, 0.0F);
  EXPECT_EQ(r, 0.0F);
}

// ---- compressor -------------------------------------------------------------------------

TEST(StemStripCompressor, FullScaleSettlesFifteenDecibelsDown) {
  StemStrip strip = prepared(compressing());
  std::pair<float, float> out{};
  // One second is a thousand times the 1 ms attack. The level is 20 dB over the threshold and the
  // slope is 1/4 - 1 = -0.75, hence -15 dB.
  for (int i = 0; i < 48000; ++i) out = stem_strip_process_frame(strip, 1.0F, -1.0F);
  EXPECT_NEAR(strip.compressor.envelope_db, -15.0F, 1e-3F);
  const float expected = std::pow(10.0F, -15.0F / 20.0F);
  EXPECT_NEAR(out.first, expected, 1e-4F);
  // Both channels share one gain, and the sign of the sample is kept.
  EXPECT_NEAR(out.second, -expected, 1e-4F);
}

TEST(StemStripCompressor, StaticCurveTable) {
  struct Case {
    float threshold, ratio, knee, level, reduction;
  };
  // In the fourth row the level is right at the threshold, in the middle of a 10 dB knee: -0.75 *
  // (0 + 5)^2 / 20 = -0.94 dB. In the fifth it is 20 dB over, past the knee's upper edge at 5, so
  // the straight line applies.
  const Case cases[] = {
      {-20.0F, 1.0F, 0.0F, 1.0F, 0.0F},  // ratio 1: slope 0
      {-20.0F, 4.0F, 0.0F, 0.1F, 0.0F},  // at the threshold, hard knee
      {-20.0F, 2.0F, 0.0F, 1.0F, -10.0F},
      {-20.0F, 4.0F, 10.0F, 0.1F, -0.75F * 25.0F / 20.0F},  // inside the knee: over 0
      {-20.0F, 4.0F, 10.0F, 1.0F, -15.0F},                  // above the knee
  };
  for (const auto& c : cases) {
    StemStripSettings s = compressing();
    s.compressor.threshold = c.threshold;
    s.compressor.ratio = c.ratio;
    s.compressor.knee = c.knee;
    StemStrip strip = prepared(s);
    // The right channel is silent, so the detector has to follow the louder channel for the table
    // to hold.
    for (int i = 0; i < 48000; ++i) stem_strip_process_frame(strip, c.level, 0.0F);
    EXPECT_NEAR(strip.compressor.envelope_db, c.reduction, 2e-3F)
        << c.threshold << " " << c.ratio << " " << c.knee << " " << c.level;
  }
}

TEST(StemStripCompressor, AttackDeepensAndReleaseEases) {
  StemStripSettings s = compressing();
  s.compressor.attack = 10.0F;
  s.compressor.release = 50.0F;
  StemStrip strip = prepared(s);
  // Towards -15 dB from 0 with the 10 ms attack: 1 - 1/e of the way after 480 frames.
  for (int i = 0; i < 480; ++i) stem_strip_process_frame(strip, 1.0F, 1.0F);
  // -15 * 0.632 is about -9.5 dB.
  EXPECT_NEAR(strip.compressor.envelope_db, -15.0 * (1.0 - std::exp(-1.0)), 0.1);
  for (int i = 0; i < 48000; ++i) stem_strip_process_frame(strip, 1.0F, 1.0F);
  // 10 dB over: the target -7.5 dB is still a reduction, but a lighter one, so it is
  // reached with the 50 ms release (2400 frames to 1/e), not the attack.
  const float level = std::pow(10.0F, -10.0F / 20.0F);
  for (int i = 0; i < 2400; ++i) stem_strip_process_frame(strip, level, level);
  // The envelope starts at -15 and has 7.5 dB to go, of which 0.368 is left: about -10.3 dB. With
  // the 10 ms attack it would already be close to -7.5.
  EXPECT_NEAR(strip.compressor.envelope_db, -7.5 - 7.5 * std::exp(-1.0), 0.1);
}

// Below the threshold the reduction stays at exactly 0 frame after frame; a makeup change
// must still reach the output (the gain is not held over from the old makeup).
TEST(StemStripCompressor, MakeupGlideReachesAQuietSignal) {
  StemStrip strip = prepared(compressing());
  constexpr float kQuiet = 0.01F;  // -40 dB, far below the -20 dB threshold
  float before = 0.0F;
  for (std::size_t i = 0; i < 4800; ++i) {
    before = stem_strip_process_frame(strip, kQuiet, kQuiet).first;
  }
  // Exactly 0, not merely small, is the condition under which a strip could keep reusing its last
  // computed gain.
  ASSERT_EQ(strip.compressor.envelope_db, 0.0F);
  EXPECT_NEAR(before, kQuiet, 1e-6F);
  StemStripSettings louder = compressing();
  louder.compressor.makeup_gain = 6.0F;
  ASSERT_TRUE(stem_strip_apply(strip, louder).has_value());
  float after = 0.0F;
  for (std::size_t i = 0; i < 9600; ++i) {
    after = stem_strip_process_frame(strip, kQuiet, kQuiet).first;
  }
  EXPECT_EQ(strip.compressor.envelope_db, 0.0F);
  // 6 dB is a factor of about 1.995, so 0.01 comes out near 0.02. The 9600 frames are 200 ms, long
  // enough for the makeup glide to finish.
  EXPECT_NEAR(after, kQuiet * std::pow(10.0F, 6.0F / 20.0F), 1e-6F);
}

TEST(StemStripCompressor, OverflowingFrameDoesNotPoisonTheStrip) {
  // Overflow in the first stage (fed onwards) and in the last (seen by the gain computer).
  for (float StemStripSettings::*band :
       {&StemStripSettings::low_shelf_gain, &StemStripSettings::high_shelf_gain}) {
    StemStripSettings s = compressing();
    s.*band = 12.0F;
    StemStrip strip = prepared(s);
    auto [l, r] = stem_strip_process_frame(strip, std::numeric_limits<float>::max(), 0.0F);
    EXPECT_EQ(l, 0.0F);  // the equalised sample is infinite: replaced by silence
    EXPECT_EQ(r, 0.0F);
    float out = 0.0F;
    // Had an infinity or a NaN stayed in the filter history or the envelope, it would still be
    // there after this second of ordinary input. A finite, positive output shows that neither was
    // kept.
    for (int i = 0; i < 48000; ++i) out = stem_strip_process_frame(strip, 0.01F, 0.01F).first;
    EXPECT_TRUE(std::isfinite(out));
    EXPECT_GT(out, 0.0F);
  }
}

// ---- glides -----------------------------------------------------------------------------

TEST(StemStripGlide, EqGainMovesEvery16FramesWithA12MsConstant) {
  StemStrip strip = prepared({});
  StemStripSettings s;
  s.middle_gain = 12.0F;
  ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
  std::vector<double> seen;
  for (int i = 0; i < 48; ++i) {
    stem_strip_process_frame(strip, 0.0F, 0.0F);
    // Index 1 is the middle gain; this order of the parameters is relied on throughout these
    // tests.
    seen.push_back(strip.parameters[1].current);
  }
  // Updates on frames 0, 16 and 32 only.
  for (std::size_t i = 1; i < 48; ++i) {
    const bool update = i % 16 == 0;
    EXPECT_EQ(seen[i] != seen[i - 1], update) << i;
  }
  // 12 ms at 48 kHz is 576 frames = 36 updates: about 1 - 1/e of the way.
  StemStrip fresh = prepared({});
  ASSERT_TRUE(stem_strip_apply(fresh, s).has_value());
  for (int i = 0; i < 36 * 16; ++i) stem_strip_process_frame(fresh, 0.0F, 0.0F);
  // 12 * 0.632 is about 7.6 dB. The tolerance leaves room for the staircase of 16-frame steps.
  EXPECT_NEAR(fresh.parameters[1].current, 12.0F * (1.0F - std::exp(-1.0F)), 0.25F);
  for (int i = 0; i < 48000; ++i) stem_strip_process_frame(fresh, 0.0F, 0.0F);
  // An exponential approach alone would stop short of the target; equality demands that the glide
  // finally lands on it.
  EXPECT_EQ(fresh.parameters[1].current, 12.0F);
}

TEST(StemStripGlide, EachBandReachesItsGain) {
  struct Case {
    const char* band;
    float StemStripSettings::*gain;
    float frequency_hz;
  };
  // Each test tone lies well inside its band, where a shelf has almost reached full gain and the
  // peak is at its height.
  const Case cases[] = {{"low", &StemStripSettings::low_shelf_gain, 40.0F},
                        {"middle", &StemStripSettings::middle_gain, 1000.0F},
                        {"high", &StemStripSettings::high_shelf_gain, 16000.0F}};
  for (const auto& c : cases) {
    StemStrip strip = prepared({});
    StemStripSettings s;
    s.*c.gain = 12.0F;
    ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
    const double w = 2.0 * std::acos(-1.0) * c.frequency_hz / kRate;
    float peak = 0.0F;
    for (int i = 0; i < 48000; ++i) {
      const auto x = static_cast<float>(0.1 * std::sin(w * i));
      const float y = stem_strip_process_frame(strip, x, x).first;
      // Only the last 9600 frames count, when glide and filter have settled. Even at 40 Hz they
      // hold eight full cycles, so the true peak is seen.
      if (i >= 38400) peak = std::max(peak, std::fabs(y));
    }
    // 12 dB over an amplitude of 0.1 means a peak near 0.4.
    EXPECT_NEAR(20.0 * std::log10(peak / 0.1), 12.0, 0.6) << c.band;
  }
}

TEST(StemStripGlide, SwitchesCrossfadeOverAbout8Ms) {
  // Bypass on: the wet amount falls to 1/e after 8 ms (384 frames) and the output
  // reaches the dry input exactly once the fade ends.
  StemStripSettings s;
  s.middle_gain = 12.0F;
  StemStrip strip = prepared(s);
  s.bypass = true;
  ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
  for (std::size_t i = 0; i < 384; ++i) stem_strip_process_frame(strip, sine(i), sine(i));
  EXPECT_NEAR(strip.wet.current, std::exp(-1.0F), 0.01F);
  // 9600 frames are 25 time constants, more than enough for the fade to reach its end value.
  for (std::size_t i = 0; i < 9600; ++i) stem_strip_process_frame(strip, sine(i), sine(i));
  EXPECT_EQ(strip.wet.current, 0.0F);
  // At a wet amount of exactly 0 the input is returned without mixing, so no rounding is left in
  // it.
  EXPECT_EQ(stem_strip_process_frame(strip, 0.3F, 0.3F).first, 0.3F);
  // And back: the glide ends exactly on 1, not a hair below it.
  s.bypass = false;
  ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
  for (std::size_t i = 0; i < 9600; ++i) stem_strip_process_frame(strip, sine(i), sine(i));
  EXPECT_EQ(strip.wet.current, 1.0);

  // Compressor off: its gain returns to unity over the same fade.
  StemStrip comp = prepared(compressing());
  for (int i = 0; i < 48000; ++i) stem_strip_process_frame(comp, 1.0F, 1.0F);
  StemStripSettings off = compressing();
  off.compressor_enabled = false;
  ASSERT_TRUE(stem_strip_apply(comp, off).has_value());
  const float reduced = std::pow(10.0F, -15.0F / 20.0F);
  float out = 0.0F;
  for (int i = 0; i < 384; ++i) out = stem_strip_process_frame(comp, 1.0F, 1.0F).first;
  const float mix = std::exp(-1.0F);
  // With a reduced gain of 0.178 and 0.368 of the mix left, the output is (0.178 - 1) * 0.368 + 1,
  // or about 0.70.
  EXPECT_NEAR(out, (reduced - 1.0F) * mix + 1.0F, 0.01F);
  for (int i = 0; i < 9600; ++i) out = stem_strip_process_frame(comp, 1.0F, 1.0F).first;
  // The mix has reached 0 and the gain is exactly 1, whatever reduction the envelope still holds.
  EXPECT_EQ(out, 1.0F);
  ASSERT_TRUE(stem_strip_apply(comp, compressing()).has_value());
  for (int i = 0; i < 9600; ++i) stem_strip_process_frame(comp, 1.0F, 1.0F);
  EXPECT_EQ(comp.compressor_mix.current, 1.0);
}

TEST(StemStripGlide, IdenticalSettingsChangeNothing) {
  StemStripSettings s = compressing();
  s.low_shelf_gain = 3.0F;
  StemStrip strip = prepared(s);
  for (int i = 0; i < 5; ++i) stem_strip_process_frame(strip, 0.5F, 0.5F);
  StemStripSettings again = s;
  // The settings differ from the applied ones in these bytes alone, which must count as no change.
  again.flags_b = {9, 9, 9};  // flag bytes alone are not taken over
  ASSERT_TRUE(stem_strip_apply(strip, again).has_value());
  // 16 - 5 = 11 frames to go: the call has not restarted the interval.
  EXPECT_EQ(strip.countdown, kStemStripUpdateFrames - 5);
  EXPECT_EQ(strip.applied.flags_b, s.flags_b);
}

TEST(StemStripGlide, SnapJumpsToTargetsAndClearsState) {
  StemStrip strip = prepared(compressing());
  // Builds up envelope and filter history, so that the snap has something to clear.
  for (int i = 0; i < 4800; ++i) stem_strip_process_frame(strip, 1.0F, 1.0F);
  StemStripSettings s = compressing();
  s.high_shelf_gain = -6.0F;
  s.compressor.threshold = -30.0F;
  s.bypass = true;
  ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
  stem_strip_snap(strip);
  // Index 2 is the high shelf gain and index 3 the threshold.
  EXPECT_EQ(strip.parameters[2].current, -6.0F);
  EXPECT_EQ(strip.parameters[3].current, -30.0F);
  EXPECT_EQ(strip.wet.current, 0.0F);
  EXPECT_EQ(strip.compressor.envelope_db, 0.0F);
  // At 0 the very next frame performs an update.
  EXPECT_EQ(strip.countdown, 0U);
  // A snapped strip equals one prepared with the same settings.
  StemStrip fresh = prepared(s);
  // Bypass is lifted on both strips because a bypassed one returns its input whatever its state,
  // which would hide a difference. Both then fade in from the same starting point.
  s.bypass = false;
  ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
  ASSERT_TRUE(stem_strip_apply(fresh, s).has_value());
  for (std::size_t i = 0; i < 2000; ++i) {
    ASSERT_EQ(stem_strip_process_frame(strip, sine(i), 0.9F),
              stem_strip_process_frame(fresh, sine(i), 0.9F))
        << i;
  }
}

// ---- block processing -------------------------------------------------------------------

// The strip's frame steps written out plainly from its documented behaviour: scalar
// sections, a logarithm and a power every frame (the strip's own decibel conversions,
// whose accuracy fast_db_test checks against the standard library). Only for strips whose parameters are at
// their targets (no glide), so the 16-frame update never changes anything.
std::pair<float, float> plain_frame(StemStrip& s, float left, float right) {
  // A transparent strip advances no state either, so the reference leaves its own untouched.
  if (s.transparent) return {left, right};
  const auto finite = [](float v) { return std::isfinite(v) ? v : 0.0F; };
  const float dry_l = finite(left);
  const float dry_r = finite(right);
  float l = dry_l;
  float r = dry_r;
  for (auto& band : s.bands) {
    // Input to each band is cleaned, so an overflow in one is not fed to the next. The last band's
    // output stays as it is, because the level detector below treats an infinity specially.
    const auto out = fx_core::rate_filter_process_frame(band, finite(l), finite(r));
    l = out.first;
    r = out.second;
  }
  const auto threshold = static_cast<float>(s.parameters[3].current);
  const auto ratio = static_cast<float>(s.parameters[4].current);
  const auto knee = static_cast<float>(s.parameters[7].current);
  const float level = std::max(std::fabs(l), std::fabs(r));
  // An overflowed frame is read as the -120 dB floor and not as an enormous level, so it does not
  // pull the gain down. Quiet levels are raised to 1e-6, which is the same floor and keeps the
  // logarithm finite.
  const float level_db =
      std::isinf(level) ? -120.0F : 20.0F * fast_db::log10(std::max(level, 1e-6F));
  const float over = level_db - threshold;
  const float slope = 1.0F / ratio - 1.0F;
  float target = 0.0F;
  // The curve joins both straight parts: it is 0 at the lower edge, and at over = knee/2 it equals
  // slope * knee/2. With a ratio of 4 and a knee of 12, a level at the threshold gets -0.75 * 36 /
  // 24 = -1.125 dB.
  if (knee > 0.0F && std::fabs(over) < knee / 2.0F) {
    target = slope * (over + knee / 2.0F) * (over + knee / 2.0F) / (2.0F * knee);
  } else if (over > 0.0F) {
    target = slope * over;
  }
  float& reduction = s.compressor.envelope_db;
  // Attack applies only when the target is a real reduction at least as deep as the current one. A
  // target of 0 always uses the release.
  reduction += (target - reduction) * ((target < 0.0F && target <= reduction)
                                           ? s.compressor.attack_coefficient
                                           : s.compressor.release_coefficient);
  // The makeup in the compressor state is a linear factor here, while the settings give it in
  // decibels.
  const float gain = fast_db::exp10(reduction / 20.0F) * s.compressor.makeup_gain;
  const auto step = [&s](Smoothed& v) {
    v.current += (v.target - v.current) * s.switch_coefficient;
    // Without this landing the fade would creep towards 0 or 1, and the exact tests on the wet
    // amount below would not take effect when it is due.
    if (std::fabs(v.current - v.target) <= 1e-6) v.current = v.target;
  };
  // The compressor mix moves before it is used, and the wet amount moves once the output is
  // formed. Both advance on each frame, even when one of them has no audible effect.
  step(s.compressor_mix);
  const auto applied = static_cast<float>((gain - 1.0F) * s.compressor_mix.current + 1.0);
  // An infinite band output is replaced by silence only here, after the detector has seen it.
  const float out_l = finite(l * applied);
  const float out_r = finite(r * applied);
  step(s.wet);
  // Full bypass returns the raw input, NaN included; a partial fade mixes with the cleaned copy,
  // since one NaN would spoil the sum.
  if (s.wet.current == 0.0) return {left, right};
  if (s.wet.current == 1.0) return {out_l, out_r};
  return {static_cast<float>(dry_l + (out_l - dry_l) * s.wet.current),
          static_cast<float>(dry_r + (out_r - dry_r) * s.wet.current)};
}

// Amplitude sweeping slowly in dB from `from_db` to `to_db` over `frames`, on a sine.
float swept(std::size_t i, std::size_t frames, float from_db, float to_db) {
  const float db = from_db + (to_db - from_db) * static_cast<float>(i) / static_cast<float>(frames);
  return std::pow(10.0F, db / 20.0F) * std::sin(0.031F * static_cast<float>(i));
}

struct PlainCase {
  const char* name;
  void (*settings)(StemStripSettings&);
  float from_db;
  float to_db;
  // Settings applied halfway that only move the switches (no parameter glide).
  void (*halfway)(StemStripSettings&);
};

// The strip's shortcuts (sections run side by side, the logarithm skipped for quiet
// levels, the power kept while the reduction holds) give exactly the plain steps' samples,
// around the knee's edge too.
TEST(StemStripBlock, MatchesPlainStepsBitForBit) {
  const PlainCase cases[] = {
      {"hard knee through the threshold", [](StemStripSettings& s) { s = compressing(); }, -40.0F,
       -5.0F, nullptr},
      {"soft knee, makeup, EQ gains",
       [](StemStripSettings& s) {
         s = compressing();
         s.compressor.knee = 12.0F;
         s.compressor.makeup_gain = 5.0F;
         s.low_shelf_gain = 4.0F;
         s.middle_gain = -7.0F;
         s.high_shelf_gain = 9.0F;
       },
       -50.0F, 0.0F, nullptr},
      {"level hovering at the knee's lower edge",
       [](StemStripSettings& s) {
         s = compressing();
         s.compressor.threshold = -30.0F;
         // A 6 dB knee around -30 starts at -33, and the sweep covers only -33.2 to -32.8. That is
         // where a skipped logarithm would go wrong first.
         s.compressor.knee = 6.0F;
       },
       -33.2F, -32.8F, nullptr},
      {"ratio 1 and the loudest settings",
       [](StemStripSettings& s) {
         s = compressing();
         // Ratio 1 has a slope of 0, so the target stays 0 however far the level is over the
         // threshold.
         s.compressor.ratio = 1.0F;
         s.compressor.threshold = -60.0F;
         s.compressor.knee = 24.0F;
         s.high_shelf_gain = 12.0F;
       },
       -80.0F, 6.0F, nullptr},
      {"bypass crossfade halfway",
       [](StemStripSettings& s) {
         s = compressing();
         s.middle_gain = 3.0F;
       },
       -30.0F, -10.0F, [](StemStripSettings& s) { s.bypass = true; }},
      {"compressor fades out halfway", [](StemStripSettings& s) { s = compressing(); }, -10.0F,
       -10.0F, [](StemStripSettings& s) { s.compressor_enabled = false; }},
  };
  constexpr std::size_t kFrames = 6000;
  for (const auto& c : cases) {
    StemStripSettings settings;
    c.settings(settings);
    StemStrip strip = prepared(settings);
    // A copy, so both start from the same coefficients, history and countdown.
    StemStrip plain = strip;
    std::array<float, kFrames> left;
    std::array<float, kFrames> right;
    for (std::size_t i = 0; i < kFrames; ++i) {
      left[i] = swept(i, kFrames, c.from_db, c.to_db);
      // The right channel is half as loud, inverted and shifted by 7 frames, so swapped or
      // mixed-up channels cannot go unnoticed.
      right[i] = -0.5F * swept(i + 7, kFrames, c.from_db, c.to_db);
    }
    // Nonfinite input and a sample that overflows a section.
    left[100] = kNaN;
    right[200] = kInf;
    left[300] = 3e38F;
    // Overflow in every lane position of the vector loops: with a boosting shelf the last
    // section's output becomes infinite there.
    for (std::size_t i = 0; i < 8; ++i) right[1200 + 7 * i] = -3e38F;
    // Sizes just below, at and above the 16-frame update interval, plus long runs. None may exceed
    // 1000, the size of the work buffers below.
    constexpr std::size_t kBlocks[] = {1, 15, 16, 17, 1000, 333};
    std::size_t done = 0;
    for (std::size_t b = 0; done < kFrames; ++b) {
      std::size_t m = std::min(kBlocks[b % std::size(kBlocks)], kFrames - done);
      // A block must end exactly at frame 3000, because settings can only arrive between two
      // calls.
      if (done < kFrames / 2) m = std::min(m, kFrames / 2 - done);  // a cut at halfway
      if (c.halfway != nullptr && done == kFrames / 2) {
        // Starts from the case's own settings, so only the switch differs and no parameter begins
        // a glide, which plain_frame could not follow.
        StemStripSettings next = settings;
        c.halfway(next);
        ASSERT_TRUE(stem_strip_apply(strip, next).has_value());
        ASSERT_TRUE(stem_strip_apply(plain, next).has_value());
      }
      std::array<float, 1000> l;
      std::array<float, 1000> r;
      std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(done), m, l.begin());
      std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(done), m, r.begin());
      stem_strip_process_block(strip, std::span(l).first(m), std::span(r).first(m));
      for (std::size_t i = 0; i < m; ++i) {
        // The reference runs on the untouched input arrays, since the block call overwrites its
        // buffers.
        const auto want = plain_frame(plain, left[done + i], right[done + i]);
        ASSERT_TRUE(same_bits(l[i], want.first) && same_bits(r[i], want.second))
            << c.name << " frame " << done + i << ": " << l[i] << " vs " << want.first << ", "
            << r[i] << " vs " << want.second;
      }
      done += m;
    }
    ASSERT_EQ(done, kFrames) << c.name;
    EXPECT_EQ(strip.compressor.envelope_db, plain.compressor.envelope_db) << c.name;
  }
}

// However a run is cut into blocks, with glides, redesigns and switch fades running across
// the cuts, the samples and the state after are those of one frame at a time.
TEST(StemStripBlock, AnySplitMatchesFrameByFrame) {
  StemStripSettings a = compressing();
  a.low_shelf_gain = 6.0F;
  a.middle_gain = -3.0F;
  a.compressor.knee = 6.0F;
  StemStripSettings b = a;
  b.high_shelf_gain = -9.0F;
  b.compressor.threshold = -40.0F;
  b.compressor.makeup_gain = 4.0F;
  b.bypass = true;
  constexpr std::size_t kFrames = 5000;
  // Alternates between a peak of 0.8 and one of 0.01, so the compressor attacks and releases again
  // and again. The right channel is taken 3 frames ahead, which puts its NaN on frame 330 and the
  // left one on 333.
  const auto input = [](std::size_t i) {
    const float x = sine(i) * (i % 1500 < 700 ? 1.6F : 0.02F);
    return i == 333 ? kNaN : x;
  };
  // Settings arrive before frames 0, 1234 and 3001.
  const auto settings_at = [&](std::size_t i) -> const StemStripSettings* {
    if (i == 0) return &a;
    if (i == 1234) return &b;
    if (i == 3001) return &a;
    return nullptr;
  };

  // Starts out transparent, so the settings arriving at frame 0 also test leaving that state with
  // a glide.
  StemStrip reference = prepared(flat_bypassed());
  std::array<float, kFrames> want_l;
  std::array<float, kFrames> want_r;
  for (std::size_t i = 0; i < kFrames; ++i) {
    if (const auto* s = settings_at(i)) {
      ASSERT_TRUE(stem_strip_apply(reference, *s).has_value());
    }
    std::tie(want_l[i], want_r[i]) = stem_strip_process_frame(reference, input(i), -input(i + 3));
  }

  // 2, 16 and 128 fit the 16-frame interval; 7 and 33 drift across it; 1234 ends exactly where new
  // settings arrive.
  for (std::size_t block : {2u, 7u, 16u, 33u, 128u, 1234u}) {
    StemStrip strip = prepared(flat_bypassed());
    std::array<float, kFrames> l;
    std::array<float, kFrames> r;
    for (std::size_t i = 0; i < kFrames; ++i) {
      l[i] = input(i);
      r[i] = -input(i + 3);
    }
    // Cut at every block boundary and at every settings arrival.
    std::size_t done = 0;
    while (done < kFrames) {
      if (const auto* s = settings_at(done)) {
        ASSERT_TRUE(stem_strip_apply(strip, *s).has_value());
      }
      std::size_t end = std::min(done + block, kFrames);
      for (std::size_t cut : {1234u, 3001u}) {
        // Settings are looked up only at the start of a block, so a block running past an arrival
        // would miss it altogether.
        if (done < cut && cut < end) end = cut;
      }
      stem_strip_process_block(strip, std::span(l).subspan(done, end - done),
                               std::span(r).subspan(done, end - done));
      done = end;
    }
    for (std::size_t i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(same_bits(l[i], want_l[i]) && same_bits(r[i], want_r[i]))
          << "block " << block << " frame " << i;
    }
    // Equal samples are not enough: a countdown or parameter that is out of step would be heard
    // only on a later frame.
    EXPECT_EQ(strip.countdown, reference.countdown) << block;
    EXPECT_EQ(strip.compressor.envelope_db, reference.compressor.envelope_db) << block;
    for (std::size_t p = 0; p < strip.parameters.size(); ++p) {
      EXPECT_EQ(strip.parameters[p].current, reference.parameters[p].current) << block;
    }
    EXPECT_EQ(strip.wet.current, reference.wet.current) << block;
  }
}

// While no parameter glides, a block is taken in long runs that cross the 16-frame updates;
// the countdown must still come out as frame by frame, or a glide that starts later would
// step on other frames. Settings arrive first at frame 0 (already at rest) and then at
// `change` (a glide), and each block size lands the countdown on different phases.
TEST(StemStripBlock, RestingRunsKeepTheUpdateRhythm) {
  // The strips are prepared with these settings and not given them later, so there is no glide at
  // the start.
  StemStripSettings rest = compressing();
  rest.compressor.knee = 6.0F;
  rest.low_shelf_gain = 4.0F;
  StemStripSettings glide = rest;
  glide.low_shelf_gain = -6.0F;
  glide.compressor.threshold = -30.0F;
  constexpr std::size_t kFrames = 2000;
  const auto input = [](std::size_t i) { return sine(i) * (i % 400 < 200 ? 1.5F : 0.1F); };

  struct Case {
    std::size_t block;
    std::size_t change;  // frame at which the glide settings arrive
  };
  // The change frames fall on different phases of the interval, for example 777 on 9, 800 on 0,
  // 799 on 15 and 1000 on 8. The block of 2000 is cut at 1600, making one resting run of a hundred
  // updates.
  const Case cases[] = {{1, 777}, {15, 777}, {16, 800}, {17, 801}, {32, 799},
                        {100, 1000}, {128, 1025}, {300, 1500}, {2000, 1600}};
  for (const auto& c : cases) {
    StemStrip reference = prepared(rest);
    StemStrip strip = prepared(rest);
    std::array<float, kFrames> want_l;
    std::array<float, kFrames> want_r;
    std::array<float, kFrames> l;
    std::array<float, kFrames> r;
    std::uint32_t countdown_at_change = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      if (i == c.change) {
        // Read before the apply, so it holds the countdown that the resting run alone should have
        // left.
        countdown_at_change = reference.countdown;
        ASSERT_TRUE(stem_strip_apply(reference, glide).has_value());
      }
      std::tie(want_l[i], want_r[i]) = stem_strip_process_frame(reference, input(i), -input(i + 5));
      l[i] = input(i);
      r[i] = -input(i + 5);
    }
    std::size_t done = 0;
    while (done < kFrames) {
      if (done == c.change) {
        ASSERT_TRUE(stem_strip_apply(strip, glide).has_value());
      }
      std::size_t end = std::min(done + c.block, kFrames);
      // Ends the block on the change frame, so that the next pass applies the glide settings
      // there.
      if (done < c.change && c.change < end) end = c.change;
      stem_strip_process_block(strip, std::span(l).subspan(done, end - done),
                               std::span(r).subspan(done, end - done));
      done = end;
      // Checked here, before the loop comes round and the apply can touch the strip.
      if (done == c.change) {
        EXPECT_EQ(strip.countdown, countdown_at_change) << c.block;
      }
    }
    for (std::size_t i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(same_bits(l[i], want_l[i]) && same_bits(r[i], want_r[i]))
          << "block " << c.block << " frame " << i;
    }
    EXPECT_EQ(strip.countdown, reference.countdown) << c.block;
  }
}

// A transparent strip leaves the block as it was, NaN included; the shorter span sets the
// frame count.
TEST(StemStripBlock, TransparentAndUnevenSpans) {
  // A strip that cleaned its input would turn these NaNs and infinities into 0.
  StemStrip strip = prepared(flat_bypassed());
  std::array<float, 3> l = {kNaN, 0.5F, -kInf};
  std::array<float, 3> r = {1.0F, kNaN, 2.0F};
  stem_strip_process_block(strip, l, r);
  EXPECT_TRUE(std::isnan(l[0]) && l[1] == 0.5F && l[2] == -kInf);
  EXPECT_TRUE(r[0] == 1.0F && std::isnan(r[1]) && r[2] == 2.0F);

  StemStrip active = prepared(compressing());
  std::array<float, 4> left = {0.9F, 0.9F, 0.9F, 0.7F};
  std::array<float, 2> right = {0.9F, 0.9F};
  stem_strip_process_block(active, left, right);
  // Only two frames have a partner in the right span; the rest of the left one must stay
  // unprocessed.
  EXPECT_EQ(left[2], 0.9F);
  EXPECT_EQ(left[3], 0.7F);
  // The countdown also moves by the two processed frames and not by four.
  EXPECT_EQ(active.countdown, kStemStripUpdateFrames - 2);
}

// Many strips in one call give each strip's samples and state exactly as one call each:
// strips sharing registers (full groups, a pair and a lone rest), a transparent one, one
// gliding towards new settings, one crossfading its bypass, a null slot, overflowing and
// nonfinite input in some lanes only, and calls longer than one run or empty.
TEST(StemStripBlock, ManyStripsMatchOneCallEach) {
  // Ten strips with different settings, so parameters taken from a neighbouring strip would change
  // the result.
  std::vector<StemStripSettings> settings(10, compressing());
  settings[1].low_shelf_gain = 9.0F;
  settings[1].compressor.knee = 12.0F;
  settings[2].high_shelf_gain = -12.0F;
  settings[2].compressor.makeup_gain = 6.0F;
  settings[3] = flat_bypassed();
  settings[4].middle_gain = 12.0F;
  settings[4].compressor.threshold = -60.0F;
  settings[6].low_shelf_gain = -4.0F;
  settings[7].compressor_enabled = false;
  settings[8].middle_gain = -2.0F;
  settings[9].high_shelf_gain = 3.0F;
  std::vector<StemStrip> shared;
  for (const auto& s : settings) shared.push_back(prepared(s));
  // Strip 5 glides towards new gains, strip 6 fades its bypass in, both from the start.
  StemStripSettings gliding = settings[5];
  gliding.low_shelf_gain = 8.0F;
  gliding.compressor.threshold = -30.0F;
  ASSERT_TRUE(stem_strip_apply(shared[5], gliding).has_value());
  StemStripSettings fading = settings[6];
  fading.bypass = true;
  ASSERT_TRUE(stem_strip_apply(shared[6], fading).has_value());
  // Copied after both applies, so the glide and the fade are under way in the two sets alike.
  std::vector<StemStrip> alone = shared;

  constexpr std::size_t kCalls[] = {128, 1, 0, 77, 128, 200, 16, 128, 128, 5};
  std::size_t at = 0;
  for (const std::size_t frames : kCalls) {
    std::vector<std::vector<float>> left(shared.size(), std::vector<float>(frames));
    std::vector<std::vector<float>> right = left;
    for (std::size_t t = 0; t < shared.size(); ++t) {
      for (std::size_t i = 0; i < frames; ++i) {
        // From 0.2 for the first strip to 2.9 for the last, so at any moment some strips compress
        // and others do not.
        const float gain = 0.2F + 0.3F * static_cast<float>(t);
        left[t][i] = gain * sine(at + i + 13 * t);
        right[t][i] = -gain * sine(at + i + 5 * t);
      }
    }
    // Keeps the indices 10, 20 and 30 inside the buffers; the calls of 0, 1, 5 and 16 frames run
    // without odd samples.
    if (frames > 50) {
      left[2][10] = kNaN;
      right[4][20] = kInf;
      left[8][30] = 3e38F;
    }
    std::vector<std::vector<float>> want_left = left;
    std::vector<std::vector<float>> want_right = right;
    for (std::size_t t = 0; t < alone.size(); ++t) {
      // The expected output comes first, from the single-strip call whose own correctness the
      // earlier tests cover.
      stem_strip_process_block(alone[t], want_left[t], want_right[t]);
    }
    // Slot 0 holds no strip: its samples stay as they are.
    std::vector<StemStrip*> strips = {nullptr};
    std::vector<float*> l = {left[0].data()};
    std::vector<float*> r = {right[0].data()};
    const std::vector<float> untouched = left[0];
    for (std::size_t t = 1; t < shared.size(); ++t) {
      strips.push_back(&shared[t]);
      l.push_back(left[t].data());
      r.push_back(right[t].data());
    }
    stem_strip_process_blocks(strips, l, r, frames);
    ASSERT_EQ(left[0], untouched);
    // Strip 0 was left out of the shared call, so it is advanced here; otherwise it would fall
    // behind its twin and the comparison below would fail.
    stem_strip_process_block(shared[0], left[0], right[0]);
    for (std::size_t t = 0; t < shared.size(); ++t) {
      for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(same_bits(left[t][i], want_left[t][i]) &&
                    same_bits(right[t][i], want_right[t][i]))
            << "strip " << t << " frame " << at + i << ": " << left[t][i] << " vs "
            << want_left[t][i];
      }
      const StemStrip& a = shared[t];
      const StemStrip& b = alone[t];
      for (std::size_t band = 0; band < 3; ++band) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
          // The filter history decides the samples still to come, so a lane written back to the
          // wrong strip shows even before it is heard.
          const auto& h = a.bands[band].history[ch];
          const auto& g = b.bands[band].history[ch];
          ASSERT_TRUE(h.x1 == g.x1 && h.x2 == g.x2 && h.y1 == g.y1 && h.y2 == g.y2)
              << "strip " << t << " band " << band;
        }
      }
      ASSERT_EQ(a.compressor.envelope_db, b.compressor.envelope_db) << "strip " << t;
      ASSERT_EQ(a.countdown, b.countdown) << "strip " << t;
      ASSERT_EQ(a.wet.current, b.wet.current) << "strip " << t;
      ASSERT_EQ(a.parameters[0].current, b.parameters[0].current) << "strip " << t;
    }
    // Carries the phase over to the next call, so the strips see one continuous signal through all
    // the cuts.
    at += frames;
  }
}

// ---- real time --------------------------------------------------------------------------

TEST(StemStripRealTime, ApplyProcessAndSnapDoNotAllocate) {
  StemStrip strip = prepared(flat_bypassed());
  StemStripSettings a = compressing();
  a.low_shelf_gain = 6.0F;
  a.middle_gain = -3.0F;
  a.high_shelf_gain = 12.0F;
  StemStripSettings b = a;
  b.compressor.threshold = -35.0F;
  b.bypass = true;
  // The failing path matters too: reporting an error must not allocate on the audio thread.
  StemStripSettings bad = a;
  bad.schema_version = 3;
  // Starts at 1, so the test fails if the thread does not get as far as storing its count.
  std::uint64_t counted = 1;
  std::thread audio([&] {
    const std::uint64_t before = alloc_guard::audio_section_violations();
    // Held in an optional so that the section can be ended at a chosen point. It has to be closed
    // before the expectation in this thread, because the test framework may allocate.
    std::optional<alloc_guard::AudioSection> section(std::in_place);
    float sink = 0.0F;
    for (std::size_t i = 0; i < 48000; ++i) {
      // Switches between the two settings every 4000 frames, which takes glides, filter redesigns
      // and bypass fades through the measured section.
      if (i % 4000 == 0) (void)stem_strip_apply(strip, (i / 4000) % 2 == 0 ? a : b);
      if (i == 30000) (void)stem_strip_apply(strip, bad);
      if (i == 40000) stem_strip_snap(strip);
      // Summing the output gives the loop a result that is checked afterwards. The right channel
      // gets a NaN every 997 frames, and the left sum must stay finite all the same.
      sink += stem_strip_process_frame(strip, sine(i), i % 997 == 0 ? kNaN : -sine(i)).first;
    }
    section.reset();
    // The difference counts what was added since the start, whatever the counter held before.
    counted = alloc_guard::audio_section_violations() - before;
    EXPECT_TRUE(std::isfinite(sink));
  });
  // Joining first makes the thread's write to counted visible to the check that follows.
  audio.join();
  EXPECT_EQ(counted, 0U);
}

}  // namespace
}  // namespace mix_core::stem_strip_test

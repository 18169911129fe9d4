#include "mix-core/stem_strip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

// Allocations are counted only on a thread that switches the counter on, so the rest of
// the binary (gtest, other suites) is unaffected.
namespace {
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace mix_core {
namespace {

constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

StemStripSettings flat_bypassed() {
  StemStripSettings s;
  s.bypass = true;
  s.compressor_enabled = false;
  return s;
}

// Threshold -20 dB, ratio 4, hard knee, on, EQ flat.
StemStripSettings compressing() {
  StemStripSettings s;
  s.compressor = {-20.0F, 4.0F, 1.0F, 50.0F, 0.0F, 0.0F};
  s.compressor_enabled = true;
  return s;
}

StemStrip prepared(const StemStripSettings& s, double rate = kRate) {
  auto strip = stem_strip_prepare(s, rate);
  EXPECT_TRUE(strip.has_value());
  return *strip;
}

float sine(std::size_t i) { return 0.5F * std::sin(0.05F * static_cast<float>(i)); }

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
  s.compressor = {0.0F, 1.0F, 200.0F, 1.0F, 24.0F, -12.0F};
  EXPECT_TRUE(compressor_settings_check(s.compressor).has_value());
}

TEST(StemStripValidation, SampleRate) {
  for (double rate : {8000.0, 384000.0})
    EXPECT_TRUE(stem_strip_prepare({}, rate).has_value()) << rate;
  for (double rate : {7999.0, 384001.0, std::nan(""), HUGE_VAL}) {
    auto strip = stem_strip_prepare({}, rate);
    ASSERT_FALSE(strip.has_value()) << rate;
    EXPECT_EQ(strip.error().display(), "sample rate");
  }
}

TEST(StemStripValidation, RejectedApplyLeavesStripUnchanged) {
  StemStrip strip = prepared(compressing());
  for (int i = 0; i < 5; ++i) stem_strip_process_frame(strip, 0.9F, 0.9F);
  const StemStrip before = strip;
  StemStripSettings bad = compressing();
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
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(stem_strip_process_frame(strip, sine(i), 0.8F),
              stem_strip_process_frame(twin, sine(i), 0.8F));
  }
}

// ---- transparency -----------------------------------------------------------------------

TEST(StemStripTransparent, FlatBypassedOffPassesBitsUntilProcessingSettingsArrive) {
  StemStrip strip = prepared(flat_bypassed());
  const float odd[] = {kNaN, -kInf, kInf, -0.0F, 1e-40F, 3.5F, -1.0F};
  for (float v : odd) {
    auto [l, r] = stem_strip_process_frame(strip, v, -v);
    EXPECT_TRUE(same_bits(l, v) && same_bits(r, -v)) << v;
  }
  StemStripSettings other_flags = flat_bypassed();
  other_flags.flags_a = {1, 2, 3};
  other_flags.flags_b = {4, 5, 6};
  ASSERT_TRUE(stem_strip_apply(strip, other_flags).has_value());
  EXPECT_TRUE(strip.transparent);

  StemStripSettings middle = flat_bypassed();
  middle.middle_gain = 1.0F;
  ASSERT_TRUE(stem_strip_apply(strip, middle).has_value());
  ASSERT_TRUE(stem_strip_apply(strip, flat_bypassed()).has_value());
  EXPECT_FALSE(strip.transparent);
  // Still bypassed, so the output equals the input, but the strip now runs.
  auto [l, r] = stem_strip_process_frame(strip, 0.25F, kNaN);
  EXPECT_EQ(l, 0.25F);
  EXPECT_TRUE(std::isnan(r));
  EXPECT_EQ(strip.countdown, kStemStripUpdateFrames - 1);
}

TEST(StemStripTransparent, BypassedActiveStripReturnsInputAsReceived) {
  StemStripSettings s = compressing();
  s.middle_gain = 9.0F;
  s.bypass = true;
  StemStrip strip = prepared(s);
  ASSERT_FALSE(strip.transparent);
  for (std::size_t i = 0; i < 2000; ++i) {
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
  for (int i = 0; i < 48000; ++i) out = stem_strip_process_frame(strip, 1.0F, -1.0F);
  EXPECT_NEAR(strip.compressor.envelope_db, -15.0F, 1e-3F);
  const float expected = std::pow(10.0F, -15.0F / 20.0F);
  EXPECT_NEAR(out.first, expected, 1e-4F);
  EXPECT_NEAR(out.second, -expected, 1e-4F);
}

TEST(StemStripCompressor, StaticCurveTable) {
  struct Case {
    float threshold, ratio, knee, level, reduction;
  };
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
  EXPECT_NEAR(strip.compressor.envelope_db, -15.0 * (1.0 - std::exp(-1.0)), 0.1);
  for (int i = 0; i < 48000; ++i) stem_strip_process_frame(strip, 1.0F, 1.0F);
  // 10 dB over: the target -7.5 dB is still a reduction, but a lighter one, so it is
  // reached with the 50 ms release (2400 frames to 1/e), not the attack.
  const float level = std::pow(10.0F, -10.0F / 20.0F);
  for (int i = 0; i < 2400; ++i) stem_strip_process_frame(strip, level, level);
  EXPECT_NEAR(strip.compressor.envelope_db, -7.5 - 7.5 * std::exp(-1.0), 0.1);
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
    seen.push_back(strip.parameters[1].current);
  }
  // Updates on frames 0, 16 and 32 only.
  for (int i = 1; i < 48; ++i) {
    const bool update = i % 16 == 0;
    EXPECT_EQ(seen[i] != seen[i - 1], update) << i;
  }
  // 12 ms at 48 kHz is 576 frames = 36 updates: about 1 - 1/e of the way.
  StemStrip fresh = prepared({});
  ASSERT_TRUE(stem_strip_apply(fresh, s).has_value());
  for (int i = 0; i < 36 * 16; ++i) stem_strip_process_frame(fresh, 0.0F, 0.0F);
  EXPECT_NEAR(fresh.parameters[1].current, 12.0F * (1.0F - std::exp(-1.0F)), 0.25F);
  for (int i = 0; i < 48000; ++i) stem_strip_process_frame(fresh, 0.0F, 0.0F);
  EXPECT_EQ(fresh.parameters[1].current, 12.0F);
}

TEST(StemStripGlide, EachBandReachesItsGain) {
  struct Case {
    const char* band;
    float StemStripSettings::*gain;
    float frequency_hz;
  };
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
      if (i >= 38400) peak = std::max(peak, std::fabs(y));
    }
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
  for (int i = 0; i < 384; ++i) stem_strip_process_frame(strip, sine(i), sine(i));
  EXPECT_NEAR(strip.wet.current, std::exp(-1.0F), 0.01F);
  for (int i = 0; i < 9600; ++i) stem_strip_process_frame(strip, sine(i), sine(i));
  EXPECT_EQ(strip.wet.current, 0.0F);
  EXPECT_EQ(stem_strip_process_frame(strip, 0.3F, 0.3F).first, 0.3F);
  // And back: the glide ends exactly on 1, not a hair below it.
  s.bypass = false;
  ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
  for (int i = 0; i < 9600; ++i) stem_strip_process_frame(strip, sine(i), sine(i));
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
  EXPECT_NEAR(out, (reduced - 1.0F) * mix + 1.0F, 0.01F);
  for (int i = 0; i < 9600; ++i) out = stem_strip_process_frame(comp, 1.0F, 1.0F).first;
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
  again.flags_b = {9, 9, 9};  // flag bytes alone are not taken over
  ASSERT_TRUE(stem_strip_apply(strip, again).has_value());
  EXPECT_EQ(strip.countdown, kStemStripUpdateFrames - 5);
  EXPECT_EQ(strip.applied.flags_b, s.flags_b);
}

TEST(StemStripGlide, SnapJumpsToTargetsAndClearsState) {
  StemStrip strip = prepared(compressing());
  for (int i = 0; i < 4800; ++i) stem_strip_process_frame(strip, 1.0F, 1.0F);
  StemStripSettings s = compressing();
  s.high_shelf_gain = -6.0F;
  s.compressor.threshold = -30.0F;
  s.bypass = true;
  ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
  stem_strip_snap(strip);
  EXPECT_EQ(strip.parameters[2].current, -6.0F);
  EXPECT_EQ(strip.parameters[3].current, -30.0F);
  EXPECT_EQ(strip.wet.current, 0.0F);
  EXPECT_EQ(strip.compressor.envelope_db, 0.0F);
  EXPECT_EQ(strip.countdown, 0U);
  // A snapped strip equals one prepared with the same settings.
  StemStrip fresh = prepared(s);
  s.bypass = false;
  ASSERT_TRUE(stem_strip_apply(strip, s).has_value());
  ASSERT_TRUE(stem_strip_apply(fresh, s).has_value());
  for (std::size_t i = 0; i < 2000; ++i) {
    ASSERT_EQ(stem_strip_process_frame(strip, sine(i), 0.9F),
              stem_strip_process_frame(fresh, sine(i), 0.9F))
        << i;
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
  StemStripSettings bad = a;
  bad.schema_version = 3;
  std::size_t counted = 1;
  std::thread audio([&] {
    t_counting = true;
    float sink = 0.0F;
    for (std::size_t i = 0; i < 48000; ++i) {
      if (i % 4000 == 0) (void)stem_strip_apply(strip, (i / 4000) % 2 == 0 ? a : b);
      if (i == 30000) (void)stem_strip_apply(strip, bad);
      if (i == 40000) stem_strip_snap(strip);
      sink += stem_strip_process_frame(strip, sine(i), i % 997 == 0 ? kNaN : -sine(i)).first;
    }
    t_counting = false;
    counted = t_allocations;
    EXPECT_TRUE(std::isfinite(sink));
  });
  audio.join();
  EXPECT_EQ(counted, 0U);
}

}  // namespace
}  // namespace mix_core

/*
 * Tests the plate reverb from its storage layout up to its sound. A layout computed from the
 * sample rate fixes the length of each delay line, a reverb is built from it, and setters then
 * adjust it while ticks take one stereo frame at a time. Setters behave differently before and
 * after the first tick: on an idle reverb diffusion applies at once, on a running one it glides.
 * Reset returns to the idle state but keeps the settings, and the tests rely on that to compare a
 * used reverb with a new one.
 */
#include "fx-core/units/plate_reverb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace fx_core::plate_reverb_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The expected lengths are the 48 kHz ones times rate / 48000, rounded to the nearest sample: 147
// * 44100 / 48000 = 135.06 gives 135, and 147 / 6 = 24.5 gives 25 at 8 kHz. A rate of 1000 is
// raised to 8000 first, and NaN falls back to 48000.
TEST(DattorroLayout, LengthsScaleFromTheFortyEightKilohertzDesign) {
  struct Case {
    float rate, clamped;
    std::array<std::uint64_t, 4> input, base, tank;
    std::array<std::uint64_t, 2> output;
    std::uint64_t predelay;
  };
  const Case cases[] = {
      {48000,
       48000,
       {147, 112, 384, 282},
       {142, 107, 379, 277},
       {672, 4453, 1800, 3720},
       {677, 913},
       12672},
      {44100,
       44100,
       {135, 103, 353, 259},
       {130, 98, 348, 254},
       {617, 4091, 1654, 3418},
       {622, 839},
       11642},
      {kNan,
       48000,
       {147, 112, 384, 282},
       {142, 107, 379, 277},
       {672, 4453, 1800, 3720},
       {677, 913},
       12672},
      {1000, 8000, {25, 19, 64, 47}, {24, 18, 63, 46}, {112, 742, 300, 620}, {113, 152}, 2112},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto layout = dattorro_storage_layout(c.rate);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->rate, c.clamped);
    EXPECT_EQ(layout->input_allpass, c.input);
    EXPECT_EQ(layout->modulated_base, c.base);
    EXPECT_EQ(layout->tank, c.tank);
    EXPECT_EQ(layout->output_allpass, c.output);
    EXPECT_EQ(layout->predelay, c.predelay);
    const std::uint64_t depth = layout->modulation_depth;
    for (std::size_t i = 0; i < 4; ++i) {
      // A modulated line needs its base length, the full modulation swing and one more sample: 142
      // + 4 + 1 = 147 at 48 kHz. A buffer of base plus depth alone is refused in the layout test
      // further down.
      EXPECT_EQ(layout->modulated_buffer[i], c.base[i] + depth + 1);
    }
  }
  const auto at48 = dattorro_storage_layout(48000.0F);
  EXPECT_EQ(at48->modulation_depth, 4U);
  EXPECT_EQ(at48->storage, (StorageSize{113388, 17}));
}

TEST(DattorroReverb, DampingIsClampedAndNonfiniteKeepsTheStoredValue) {
  struct Case {
    float given, stored;
  };
  // Applied in order, so the nonfinite rows keep whatever the row before stored.
  const Case cases[] = {{0.4F, 0.4F},   {-1.0F, 0.0F},  {kNan, 0.0F},   {2.0F, 0.999F},
                        {kInf, 0.999F}, {0.25F, 0.25F}, {-kInf, 0.25F}, {0.999F, 0.999F}};
  // One reverb serves all rows, since the nonfinite rows are about the value already stored.
  auto reverb = dattorro_reverb_new(44100.0F);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    dattorro_set_damping(reverb, c.given);
    EXPECT_EQ(reverb.damping, c.stored);
    // Damping moves the cutoff linearly from 11000 Hz at 0 down to 1509.5 Hz at the 0.999 limit.
    // The coefficient is that of a one-pole low-pass, 1 - exp(-2 pi cutoff / rate), and the small
    // tolerance leaves room for float arithmetic.
    const double cutoff = (1.0 - c.stored) * 9500.0 + 1500.0;
    EXPECT_NEAR(reverb.damping_coefficient,
                1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / 44100.0), 2e-6);
  }
  // The default damping of 0.4 is a 7200 Hz low-pass.
  const auto fresh = dattorro_reverb_new(48000.0F);
  EXPECT_NEAR(fresh.damping_coefficient, 1.0 - std::exp(-2.0 * std::numbers::pi * 7200.0 / 48000.0),
              2e-6);
}

// Collects the output of a number of ticks, advancing the reverb passed in. The impulse goes in at
// 1.0 on the left and 0.5 on the right, so the channels differ and a mix-up or an unintended mono
// sum can show.
std::vector<std::pair<float, float>> run(DattorroReverb& reverb, int frames, bool impulse) {
  std::vector<std::pair<float, float>> out;
  out.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const float x = (impulse && i == 0) ? 1.0F : 0.0F;
    out.push_back(dattorro_tick(reverb, x, 0.5F * x));
  }
  return out;
}

TEST(DattorroReverb, ResetGivesSilenceAndKeepsParameters) {
  auto reverb = dattorro_reverb_new(48000.0F);
  dattorro_set_decay(reverb, 0.999F);
  dattorro_set_damping(reverb, 0.1F);
  dattorro_set_level(reverb, 1.0F);
  dattorro_set_predelay(reverb, 5.0F);
  dattorro_set_wet_filters(reverb, 200.0, 9000.0, 1.5);
  std::mt19937 noise(7);
  std::uniform_real_distribution<float> u(-1.0F, 1.0F);
  // Fills the lines and filters with noise and sets the reverb running, so that the reset has
  // state to clear and the density change below glides instead of applying at once.
  for (int i = 0; i < 20000; ++i) dattorro_tick(reverb, u(noise), u(noise));
  dattorro_set_diffusion_density(reverb, 0.3F, 0.6F);  // glides: targets only
  // A single tick leaves the diffusion glide unfinished. The reset must therefore jump to the
  // targets 0.3 and 0.6, which the checks below read as the current values.
  dattorro_tick(reverb, 0.0F, 0.0F);

  dattorro_reset(reverb);
  EXPECT_FALSE(reverb.running);
  EXPECT_EQ(reverb.decay, 0.999F);
  EXPECT_EQ(reverb.damping, 0.1F);
  EXPECT_EQ(reverb.mix, 1.0F);
  EXPECT_EQ(reverb.predelay_ms, 5.0F);
  EXPECT_EQ(reverb.input_diffusion, 0.3F);
  EXPECT_EQ(reverb.tank_diffusion, 0.6F);
  EXPECT_EQ(reverb.wet.width, 1.5);

  // A reset reverb answers an impulse exactly as a fresh one with the same settings does.
  auto fresh = dattorro_reverb_new(48000.0F);
  dattorro_set_decay(fresh, 0.999F);
  dattorro_set_damping(fresh, 0.1F);
  dattorro_set_level(fresh, 1.0F);
  dattorro_set_predelay(fresh, 5.0F);
  dattorro_set_wet_filters(fresh, 200.0, 9000.0, 1.5);
  dattorro_set_diffusion_density(fresh, 0.3F, 0.6F);

  // A copy is used for the silence check because running it advances the state, and the original
  // must still be freshly reset for the impulse comparison. The 30000 frames are more than twice
  // the longest line, the 12672-sample pre-delay, so leftovers in it would come out.
  auto silent = reverb;
  for (const auto& [l, r] : run(silent, 30000, false)) {
    ASSERT_EQ(l, 0.0F);
    ASSERT_EQ(r, 0.0F);
  }
  EXPECT_EQ(run(reverb, 20000, true), run(fresh, 20000, true));
}

TEST(DattorroReverb, ImpulseMakesAFiniteDecayingTail) {
  auto reverb = dattorro_reverb_new(48000.0F);
  // Fully wet, so the dry impulse at frame 0 is neither counted in the early energy nor breaks the
  // check that the pre-delay is silent.
  dattorro_set_level(reverb, 1.0F);
  const auto out = run(reverb, 96000, true);
  double early = 0.0, late = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i].first) && std::isfinite(out[i].second));
    const double e = out[i].first * out[i].first + out[i].second * out[i].second;
    if (i < 24000) early += e;  // first half second
    if (i >= 72000) late += e;  // last half second
  }
  // The lower bound proves that there is a tail at all; without it, silence would satisfy the
  // decay check. The last half second must hold under a tenth of the first one's energy, a drop of
  // at least 10 dB.
  EXPECT_GT(early, 1e-3);
  EXPECT_LT(late, early * 0.1);
  // The pre-delay holds the wet signal back: 20 ms at 48 kHz plus the diffusers.
  for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(out[i].first, 0.0F) << i;
}

TEST(DattorroReverb, DryAndMonoSettings) {
  // Mix 0: the input passes exactly while the tank still runs.
  auto dry = dattorro_reverb_new(48000.0F);
  dattorro_set_level(dry, 0.0F);
  for (int i = 0; i < 4000; ++i) {
    const float l = std::sin(0.01F * static_cast<float>(i));
    const float r = 0.3F * std::cos(0.02F * static_cast<float>(i));
    const auto out = dattorro_tick(dry, l, r);
    ASSERT_EQ(out.first, l);
    ASSERT_EQ(out.second, r);
  }
  // Width 0 makes the wet signal mono.
  auto mono = dattorro_reverb_new(48000.0F);
  dattorro_set_level(mono, 1.0F);
  dattorro_set_wet_filters(mono, 0.0, 0.0, 0.0);
  // The impulse is unequal between the channels, so equal outputs show that the width setting made
  // them so.
  for (const auto& [l, r] : run(mono, 10000, true)) ASSERT_EQ(l, r);
}

// A layout tick cannot run builds a reverb whose wet signal is silence, never a read
// outside a ring (the sanitizer presets check the latter).
TEST(DattorroReverb, LayoutsThatCannotRunMuteTheWetSignal) {
  const DattorroLayout good = *dattorro_storage_layout(48000.0F);
  struct Case {
    const char* name;
    DattorroLayout layout;
  };
  // Each case after the first copies the working layout and then breaks a single field through
  // cases.back(), so a refusal can be traced to that field. The limit on line length is exclusive:
  // a length of exactly kMaxLineSamples is already refused.
  std::vector<Case> cases = {{"all zero", DattorroLayout{}}};
  cases.push_back({"no pre-delay", good});
  cases.back().layout.predelay = 0;
  cases.push_back({"no tank line", good});
  cases.back().layout.tank[3] = 0;
  cases.push_back({"no output allpass", good});
  cases.back().layout.output_allpass[1] = 0;
  cases.push_back({"modulated buffer only base + depth", good});
  cases.back().layout.modulated_buffer[2] = good.modulated_base[2] + good.modulation_depth;
  cases.push_back({"unaddressable input allpass", good});
  cases.back().layout.input_allpass[0] = kMaxLineSamples;
  cases.push_back({"not-finite rate", DattorroLayout{}});
  cases.back().layout.rate = kNan;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reverb = dattorro_reverb_build(c.layout);
    EXPECT_TRUE(reverb.layout_refused);
    EXPECT_TRUE(reverb.predelay.samples.empty());
    EXPECT_TRUE(std::isfinite(reverb.rate));
    for (int i = 0; i < 200; ++i) {
      // The input stays nonzero after the first frame, so the dry path is checked throughout. The
      // expected output is the input times 1 - mix, with nothing added by the wet side.
      const float x = i == 0 ? 1.0F : 0.25F;
      const auto out = dattorro_tick(reverb, x, -x);
      ASSERT_EQ(out.first, x * (1.0F - reverb.mix));  // the dry part only
      ASSERT_EQ(out.second, -x * (1.0F - reverb.mix));
    }
    // Reset must not bring a refused reverb back to life: at full wet level the output is still
    // exactly zero.
    dattorro_reset(reverb);
    dattorro_set_level(reverb, 1.0F);
    EXPECT_EQ(dattorro_tick(reverb, 1.0F, 1.0F), std::make_pair(0.0F, 0.0F));
  }

  // The layout of any rate runs.
  for (const float rate : {8000.0F, 44100.0F, 384000.0F, kInf}) {
    EXPECT_FALSE(dattorro_reverb_new(rate).layout_refused) << rate;
  }
}

// Each pair of calls first pushes a value past its limit and then sends a nonfinite one, which
// must leave the clamped value in place.
TEST(DattorroReverb, SettersClampAndIgnoreNonfinite) {
  auto r = dattorro_reverb_new(48000.0F);
  dattorro_set_decay(r, 5.0F);
  dattorro_set_decay(r, kNan);
  EXPECT_EQ(r.decay, 0.999F);
  dattorro_set_predelay(r, -3.0F);
  dattorro_set_predelay(r, kInf);
  EXPECT_EQ(r.predelay_ms, 0.0F);
  dattorro_set_level(r, 1.5F);
  dattorro_set_level(r, -kInf);
  EXPECT_EQ(r.mix, 1.0F);
  // Diffusion: infinity clamps, NaN is ignored; before the first tick it applies at once.
  dattorro_set_diffusion_density(r, kInf, -kInf);
  EXPECT_EQ(r.input_diffusion, 1.0F);
  EXPECT_EQ(r.tank_diffusion, 0.0F);
  dattorro_set_diffusion_density(r, kNan, 0.5F);
  EXPECT_EQ(r.input_diffusion, 1.0F);
  EXPECT_EQ(r.tank_diffusion, 0.5F);
  // The first tick marks the reverb as running; from here on a density change only sets a target.
  // One tick later the value has left 1.0 but is still above 0.9, which rules out a jump.
  dattorro_tick(r, 0.0F, 0.0F);
  dattorro_set_diffusion_density(r, 0.0F, 0.5F);
  EXPECT_EQ(r.input_diffusion, 1.0F);  // glides from here
  dattorro_tick(r, 0.0F, 0.0F);
  EXPECT_LT(r.input_diffusion, 1.0F);
  EXPECT_GT(r.input_diffusion, 0.9F);
  // Width: clamped to 0..2, nonfinite ignored.
  dattorro_set_wet_filters(r, 0.0, 0.0, 9.0);
  dattorro_set_wet_filters(r, 0.0, 0.0, std::numeric_limits<double>::quiet_NaN());
  // The target is checked, not the current width, because the reverb has already ticked and the
  // width may still be on its way.
  EXPECT_EQ(r.wet.width_target, 2.0);
}

// A single NaN stored in a feedback loop would circulate for good, so one second of output after
// the bad frames has to stay finite.
TEST(DattorroReverb, NonFiniteInputNeverReachesTheTank) {
  DattorroReverb r = dattorro_reverb_new(48000.0F);
  dattorro_set_level(r, 1.0F);
  dattorro_tick(r, 0.5F, 0.5F);
  dattorro_tick(r, std::numeric_limits<float>::quiet_NaN(), 0.2F);
  dattorro_tick(r, std::numeric_limits<float>::infinity(), -0.2F);
  bool heard = false;
  for (int i = 0; i < 48000; ++i) {
    const auto [l, rr] = dattorro_tick(r, 0.0F, 0.0F);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(rr)) << i;
    // Guards against passing by muting: the valid 0.5 frame sent before the bad ones must still be
    // heard.
    heard = heard || l != 0.0F;
  }
  EXPECT_TRUE(heard);
}

}  // namespace
}  // namespace fx_core::plate_reverb_test

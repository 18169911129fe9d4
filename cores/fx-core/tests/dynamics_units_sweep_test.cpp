// The expander, multiband, de-esser, envelope filter and transient shaper over their extreme
// settings, every admitted rate and hostile signals: the output stays finite, update and
// tick never allocate, and after noise and a minute of silence no state is subnormal.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "fx-core/units/de_esser.hpp"
#include "fx-core/units/envelope_filter.hpp"
#include "fx-core/units/expander.hpp"
#include "fx-core/units/multiband.hpp"
#include "fx-core/units/transient_shaper.hpp"
#include "fx_signals.hpp"

namespace fx_core::dynamics_units_sweep_test {
namespace {

// With kFrames fixed, a run lasts about 1 s at 8 kHz but only 21 ms at 384 kHz.
constexpr std::array<float, 6> kRates = {8000.0F, 44100.0F, 48000.0F, 96000.0F, 192000.0F, 384000.0F};
constexpr int kFrames = 8192;

// The numeric values appear in the failure trace: 0 silence, 1 noise, 2 square, 3 impulse.
enum class Signal { Silence, Noise, Square, Impulse };
constexpr std::array<Signal, 4> kSignals = {Signal::Silence, Signal::Noise, Signal::Square,
                                            Signal::Impulse};

// Builds the whole buffer up front, since its vector has to be allocated before the guarded loop
// of sweep starts.
std::vector<float> make_signal(Signal s, float rate) {
  std::vector<float> x(kFrames, 0.0F);
  test_support::Noise noise(3);
  // At 48 kHz this is 218 frames, which makes a square of about 110 Hz. The floor of 1 keeps the
  // division by half_period defined; the lowest rate in kRates still gives 36.
  const int half_period = std::max(1, static_cast<int>(rate / 220.0F));
  for (int i = 0; i < kFrames; ++i) {
    switch (s) {
      case Signal::Silence:
        break;
      case Signal::Noise:
        x[static_cast<std::size_t>(i)] = noise.next();
        break;
      case Signal::Square:
        x[static_cast<std::size_t>(i)] = (i / half_period) % 2 == 0 ? 1.0F : -1.0F;
        break;
      case Signal::Impulse:
        x[static_cast<std::size_t>(i)] = i == 0 ? 1.0F : 0.0F;
        break;
    }
  }
  return x;
}

// Each parameter set x rate x signal: a fresh unit, its update every 64 frames and its tick
// per frame inside an allocation guard; every output sample must be finite.
template <class Make, class Update, class Tick>
void sweep(const std::vector<std::vector<double>>& sets, Make make, Update update, Tick tick) {
  for (std::size_t set = 0; set < sets.size(); ++set) {
    for (const float rate : kRates) {
      for (const Signal signal : kSignals) {
        SCOPED_TRACE(::testing::Message() << "set " << set << " rate " << rate << " signal "
                                          << static_cast<int>(signal));
        const auto x = make_signal(signal, rate);
        auto unit = make(rate, std::span<const double>(sets[set]));
        // The violation count is not reset between runs, so it is read beforehand and compared
        // afterwards.
        const std::uint64_t before = alloc_guard::audio_section_violations();
        // One flag replaces a check per sample: a failing EXPECT allocates for its message, which
        // would disturb the count inside the section, and one bad run could report thousands of
        // times.
        bool finite = true;
        {
          // The section lasts to the closing brace, so the loop is guarded and the checks after it
          // are not.
          alloc_guard::AudioSection section;
          for (int i = 0; i < kFrames; ++i) {
            // The update runs before the first tick and then 127 more times with unchanged values,
            // so it also meets a unit whose state is already running.
            if (i % 64 == 0) update(unit, std::span<const double>(sets[set]));
            const float in = x[static_cast<std::size_t>(i)];
            // The right channel is the inverted left, so their sum is 0 and their difference twice
            // the input, opposite extremes for processing that mixes the channels.
            const auto [l, r] = tick(unit, in, -in);
            finite = finite && std::isfinite(l) && std::isfinite(r);
          }
        }
        EXPECT_TRUE(finite);
        EXPECT_EQ(alloc_guard::audio_section_violations(), before);
      }
    }
  }
}

template <class Tick>
void noise_then_silence(Tick tick) {
  test_support::Noise noise(21);
  for (int i = 0; i < 48000; ++i) tick(noise.next(), noise.next());
  // A float decaying exponentially from 1 drops under the smallest normal value, about 1.2e-38,
  // after some 87 time constants, so a minute is long enough for time constants up to about 0.68
  // s. Subnormal state matters because it slows arithmetic on many processors.
  for (int i = 0; i < 60 * 48000; ++i) tick(0.0F, 0.0F);
}

bool wet_subnormal(const WetFilterPair& w) {
  // Both filters of the pair hold two state values, and one subnormal among the four is enough. An
  // exact zero does not count, as that is a proper end for a decay.
  for (const auto* s : {&w.low_cut, &w.high_cut}) {
    if (test_support::subnormal(s->state[0]) || test_support::subnormal(s->state[1])) return true;
  }
  return false;
}

// Both lists follow the expander's parameter order, 16 positions each; the tail test below writes
// to positions 9 and 12 of the same order.
const std::vector<double> kExpanderMin = {-96, 1, 0, 0, 0, 0, 0, 5, 0.5, 0, 0.5, 0, 0, 0, 0, 0};
const std::vector<double> kExpanderMax = {0,   20, 24, 96, 24, 120, 1000, 2000,
                                          180, 1,  150, 18000, 20000, 1, 1, 1};

TEST(DynamicsUnitsSweep, Expander) {
  const auto d = expander_defaults();
  // The mode is given only when the unit is built and expander_update does not take it, so each
  // mode needs its own sweep of 3 sets * 6 rates * 4 signals = 72 units.
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{3}}) {
    sweep({kExpanderMin, std::vector<double>(d.begin(), d.end()), kExpanderMax},
          [&](float rate, std::span<const double> v) { return expander_new(mode, v, rate); },
          [](LookaheadExpander& e, std::span<const double> v) { expander_update(e, v); },
          [](LookaheadExpander& e, float l, float r) { return expander_tick(e, l, r); });
  }
}

TEST(DynamicsUnitsTails, Expander) {
  auto v = expander_defaults();
  v[9] = 0.8;  // RMS-heavy detector
  v[12] = 9000.0;
  auto e = expander_new(2, v, 48000.0F);
  noise_then_silence([&](float l, float r) { expander_tick(e, l, r); });
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_FALSE(test_support::subnormal(e.peak[c]) || test_support::subnormal(e.mean_square[c]));
  }
  for (const auto& ch : e.channel)
    EXPECT_FALSE(test_support::subnormal(ch.envelope) || test_support::subnormal(ch.target));
  EXPECT_FALSE(wet_subnormal(e.key));
  EXPECT_FALSE(test_support::any_subnormal(e.line.samples));
}

// Five shared values come first, then nine per band repeated for three bands, 5 + 3 * 9 = 32 in
// all. Position 4 is the solo choice, 0 in the low set and 3 in the high one.
std::vector<double> multiband_set(bool maximum) {
  std::vector<double> v = maximum ? std::vector<double>{18000, 20000, 1, 1, 3}
                                  : std::vector<double>{30, 80, 0, 0, 0};
  const std::vector<double> band = maximum ? std::vector<double>{0, 20, 250, 2500, 24, 36, 18, 1, 100}
                                           : std::vector<double>{-80, 1, 0.1, 5, 0, 0, -18, 0, 0.5};
  for (int b = 0; b < 3; ++b) v.insert(v.end(), band.begin(), band.end());
  return v;
}

TEST(DynamicsUnitsSweep, Multiband) {
  const auto d = multiband_defaults();
  sweep({multiband_set(false), std::vector<double>(d.begin(), d.end()), multiband_set(true)},
        [](float rate, std::span<const double> v) { return multiband_new(v, rate); },
        [](MultibandCompressor& m, std::span<const double> v) { multiband_update(m, v); },
        [](MultibandCompressor& m, float l, float r) { return multiband_tick(m, l, r); });
}

TEST(DynamicsUnitsTails, Multiband) {
  auto v = multiband_defaults();
  v[4] = 2.0;  // solo: two gains glide to 0
  auto m = multiband_new(v, 48000.0F);
  noise_then_silence([&](float l, float r) { multiband_tick(m, l, r); });
  for (const auto& s : m.splitter) {
    for (const auto& f : s.section)
      EXPECT_FALSE(test_support::subnormal(f.ic1) || test_support::subnormal(f.ic2));
  }
  for (const auto& b : m.band) {
    const StudioCompressor& c = b.compressor;
    EXPECT_FALSE(test_support::subnormal(c.mean_square[0]) ||
                 test_support::subnormal(c.mean_square[1]));
    // The linked record and the two per-channel ones are all examined, so the check does not
    // depend on which of them the settings bring into use.
    for (const DynamicsRecord* r : {&c.linked, &c.left, &c.right}) {
      EXPECT_FALSE(test_support::subnormal(r->envelope_db));
    }
  }
  // A gain that nears 0 by ever smaller steps would pass through the subnormal range unless it is
  // made to land on its target.
  for (const auto& g : m.solo_gain) EXPECT_FALSE(test_support::subnormal(g.current));
}

TEST(DynamicsUnitsSweep, DeEsser) {
  const auto d = de_esser_defaults();
  // The first value of the high set, 172800, is 0.45 times the top rate of 384000, yet it is also
  // handed to units at 8000 Hz, where half the rate is only 4000.
  sweep({{650, 0.25, -90, 1, 0, 0.1, 5, 0, 0.3, 0, 0, 0, 0},
         std::vector<double>(d.begin(), d.end()),
         {172800, 10, 0, 40, 36, 100, 1000, 24, 40, 1, 1, 1, 1}},
        [](float rate, std::span<const double> v) { return de_esser_new(rate, v); },
        [](DeEsser& e, std::span<const double> v) { de_esser_update(e, v); },
        [](DeEsser& e, float l, float r) { return de_esser_tick(e, l, r); });
}

TEST(DynamicsUnitsTails, DeEsser) {
  auto v = de_esser_defaults();
  v[0] = 3000.0;
  v[2] = -60.0;
  auto d = de_esser_new(48000.0F, v);
  noise_then_silence([&](float l, float r) { de_esser_tick(d, l, r); });
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_FALSE(test_support::subnormal(d.filter[c].ic1) ||
                 test_support::subnormal(d.filter[c].ic2));
    EXPECT_FALSE(test_support::subnormal(d.mean_square[c]) ||
                 test_support::subnormal(d.detector[c].gain_change));
  }
}

TEST(DynamicsUnitsSweep, EnvelopeFilter) {
  const auto d = envelope_filter_defaults();
  sweep({{45, 0, 0.5, 0, -1, 0, 0, -18, -54, 0.5, 18, 0, 0, 0, 0, 0, 2, 0},
         std::vector<double>(d.begin(), d.end()),
         {1800, 5, 7.5, 1, 1, 1, 380, 9, 0, 100, 850, 1, 1, 1200, 12000, 1, 100, 1}},
        [](float rate, std::span<const double> v) { return envelope_filter_new(rate, v); },
        [](EnvelopeFilter& f, std::span<const double> v) { envelope_filter_update(f, v); },
        [](EnvelopeFilter& f, float l, float r) { return envelope_filter_tick(f, l, r); });
}

TEST(DynamicsUnitsTails, EnvelopeFilter) {
  auto v = envelope_filter_defaults();
  // A sharper resonance rings longer, so 7.5, the highest value in the sweep, makes the filter
  // states decay most slowly.
  v[2] = 7.5;   // most resonant
  v[17] = 0.5;  // listen half way
  auto f = envelope_filter_new(48000.0F, v);
  noise_then_silence([&](float l, float r) { envelope_filter_tick(f, l, r); });
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_FALSE(test_support::subnormal(f.main[c].ic1) || test_support::subnormal(f.main[c].ic2));
    EXPECT_FALSE(test_support::subnormal(f.protection[c].ic1) ||
                 test_support::subnormal(f.protection[c].ic2));
    const EnvelopeDetector& d = f.detector[c];
    EXPECT_FALSE(test_support::subnormal(d.peak) || test_support::subnormal(d.mean_square) ||
                 test_support::subnormal(d.envelope));
  }
  EXPECT_FALSE(wet_subnormal(f.sidechain));
}

TEST(DynamicsUnitsSweep, TransientShaper) {
  const auto d = transient_shaper_defaults();
  sweep({{-18, -18, 0.15, 20, 0, 0, -24, 0}, std::vector<double>(d.begin(), d.end()),
         {18, 18, 15, 350, 1, 3000, 12, 1}},
        [](float rate, std::span<const double> v) { return transient_shaper_new(rate, v); },
        [](TransientShaper& t, std::span<const double> v) { transient_shaper_update(t, v); },
        [](TransientShaper& t, float l, float r) { return transient_shaper_tick(t, l, r); });
}

TEST(DynamicsUnitsTails, TransientShaper) {
  auto v = transient_shaper_defaults();
  // Position 5 runs from 0 to 3000 in the sweep, so 200 is an inner value, while position 3 is put
  // at its sweep maximum of 350.
  v[5] = 200.0;
  v[3] = 350.0;
  auto t = transient_shaper_new(48000.0F, v);
  noise_then_silence([&](float l, float r) { transient_shaper_tick(t, l, r); });
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_FALSE(test_support::subnormal(t.fast[c]) || test_support::subnormal(t.slow[c]) ||
                 test_support::subnormal(t.low_cut_state[c]));
  }
}

}  // namespace
}  // namespace fx_core::dynamics_units_sweep_test

/*
 * Shapes the attack and sustain of a stereo signal by comparing a fast and a slow envelope
 * follower per channel. Construction turns parameters into coefficients held in the
 * TransientShaper, and updates recompute only those whose source value changed. Each tick advances
 * the followers, optionally behind a low cut, then derives a gain from their difference and blends
 * the result with the dry input. The remaining parameters are read from the remembered values on
 * every tick.
 */
#include "fx-core/units/transient_shaper.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "node_value_domains.hpp"

namespace fx_core {
namespace {

enum TransientShaperParam : std::size_t {
  kTransientShaperAttackGain = 0,
  kTransientShaperSustainGain,
  kTransientShaperFast,
  kTransientShaperSlow,
  kTransientShaperLink,
  kTransientShaperLowCut,
  kTransientShaperOutput,
  kTransientShaperDryWet
};

// Rows must stay in enum order, because the applied values are indexed by those enumerators.
constexpr std::array<detail::ValueDomain, kTransientShaperParameterCount> kTransientShaperDomains =
    {{
        {-18.0, 18.0, 4.0},
        {-18.0, 18.0, 0.0},
        {0.15, 15.0, 1.8},
        {20.0, 350.0, 45.0},
        {0.0, 1.0, 1.0},
        {0.0, 3000.0, 0.0},
        {-24.0, 12.0, 0.0},
        {0.0, 1.0, 1.0},
    }};

float transient_time_coefficient(double ms, float rate) {
  return static_cast<float>(detail::ms_coefficient(ms, static_cast<double>(rate)));
}

// One-pole coefficient 1 - exp(-2*pi*hz/rate); expm1 keeps precision when the exponent is tiny.
// 100 Hz at 48000 gives about 0.0130, and 0 Hz gives exactly 0, which the tick tests to bypass the
// filter.
float low_cut_coefficient(double hz, float rate) {
  return static_cast<float>(-std::expm1(-2.0 * std::numbers::pi * hz / static_cast<double>(rate)));
}

float output_gain(double db) { return std::pow(10.0F, static_cast<float>(db) * 0.05F); }

}  // namespace

std::array<double, kTransientShaperParameterCount> transient_shaper_defaults() {
  return detail::domain_defaults(kTransientShaperDomains);
}

TransientShaper transient_shaper_new(float rate_hz, std::span<const double> params) {
  TransientShaper t;
  // The graph admits 8000..384000 Hz; anything else would only poison the coefficients.
  t.rate = std::isfinite(rate_hz) && rate_hz > 0.0F ? rate_hz : 48000.0F;
  const auto p = detail::applied_values(params, kTransientShaperDomains);
  t.remembered = p;
  t.fast_coefficient = transient_time_coefficient(p[kTransientShaperFast], t.rate);
  t.slow_coefficient = transient_time_coefficient(p[kTransientShaperSlow], t.rate);
  t.low_cut_coefficient = low_cut_coefficient(p[kTransientShaperLowCut], t.rate);
  t.output_gain = output_gain(p[kTransientShaperOutput]);
  return t;
}

void transient_shaper_update(TransientShaper& t, std::span<const double> params) {
  const auto p = detail::applied_values(params, kTransientShaperDomains);
  const auto& r = t.remembered;
  if (detail::changed(p[kTransientShaperFast], r[kTransientShaperFast]))
    t.fast_coefficient = transient_time_coefficient(p[kTransientShaperFast], t.rate);
  if (detail::changed(p[kTransientShaperSlow], r[kTransientShaperSlow]))
    t.slow_coefficient = transient_time_coefficient(p[kTransientShaperSlow], t.rate);
  if (detail::changed(p[kTransientShaperLowCut], r[kTransientShaperLowCut]))
    t.low_cut_coefficient = low_cut_coefficient(p[kTransientShaperLowCut], t.rate);
  if (detail::changed(p[kTransientShaperOutput], r[kTransientShaperOutput]))
    t.output_gain = output_gain(p[kTransientShaperOutput]);
  // Must come last: r refers to this same array, so storing earlier would make every comparison
  // see equal values.
  t.remembered = p;
}

std::pair<float, float> transient_shaper_tick(TransientShaper& t, float left,
                                              float right) MERROW_NONBLOCKING {
  const float in[2] = {left, right};
  for (std::size_t c = 0; c < 2; ++c) {
    // The followers have memory: what is not finite is heard as silence.
    const float x = finite_or_zero(in[c]);
    float s = x;
    if (t.low_cut_coefficient != 0.0F) {
      t.low_cut_state[c] = flushed(t.low_cut_state[c] + (x - t.low_cut_state[c]) * t.low_cut_coefficient);
      // Subtracting the low-passed state leaves the highs, which feed only the followers; the gain
      // is applied to the unfiltered input.
      s = x - t.low_cut_state[c];
    } else {
      t.low_cut_state[c] = 0.0F;
    }
    const float magnitude = std::fabs(s);
    t.fast[c] = flushed(t.fast[c] + (magnitude - t.fast[c]) * t.fast_coefficient);
    t.slow[c] = flushed(t.slow[c] + (magnitude - t.slow[c]) * t.slow_coefficient);
  }
  const auto wet = static_cast<float>(t.remembered[kTransientShaperDryWet]);
  // Returns only after the followers have advanced, so raising the mix later starts from current
  // envelopes.
  if (wet == 0.0F) return {left, right};

  // std::max returns its first argument when a comparison involves not-a-number, so only channel 0
  // needs the explicit test.
  const float fast_max = std::isnan(t.fast[0]) ? t.fast[1] : std::max(t.fast[0], t.fast[1]);
  const float slow_max = std::isnan(t.slow[0]) ? t.slow[1] : std::max(t.slow[0], t.slow[1]);
  const auto link = static_cast<float>(t.remembered[kTransientShaperLink]);
  const auto attack_db = static_cast<float>(t.remembered[kTransientShaperAttackGain]);
  const auto sustain_db = static_cast<float>(t.remembered[kTransientShaperSustainGain]);
  float out[2];
  for (std::size_t c = 0; c < 2; ++c) {
    const float f = t.fast[c] + (fast_max - t.fast[c]) * link;
    const float s = t.slow[c] + (slow_max - t.slow[c]) * link;
    // Normalised difference, independent of level except near silence, where 1e-4 also prevents
    // 0/0. With f = 0.3 and s = 0.1, d is about 1, so nearly the full attack gain applies; a
    // negative d selects the sustain gain instead.
    const float d = 2.0F * (f - s) / (f + s + 1e-4F);
    const float gain_db = std::clamp(d, 0.0F, 1.0F) * attack_db + std::clamp(-d, 0.0F, 1.0F) * sustain_db;
    const float g = std::pow(10.0F, gain_db * 0.05F);
    out[c] = wet * (g * t.output_gain * in[c]) + (1.0F - wet) * in[c];
  }
  return {out[0], out[1]};
}

// Clears signal memory only; coefficients and remembered parameters stay valid.
void transient_shaper_reset(TransientShaper& t) {
  for (std::size_t c = 0; c < 2; ++c) t.low_cut_state[c] = t.fast[c] = t.slow[c] = 0.0F;
}

}  // namespace fx_core

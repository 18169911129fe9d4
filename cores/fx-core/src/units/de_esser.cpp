/*
 * Reduces a chosen frequency band of a stereo signal when that band gets loud. de_esser_tick
 * filters out the band, tracks its mean square per channel, lets detector_step turn that level
 * into a gain, and applies the gain to the band or to the whole signal. de_esser_update keeps the
 * applied parameters in remembered and recomputes only the coefficients whose inputs changed. The
 * tick reads link, split, mix and listen straight from there.
 */
#include "fx-core/units/de_esser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fx-core/primitives/sample_guard.hpp"
#include "node_value_domains.hpp"
#include "pcm-core/decibel.hpp"

namespace fx_core {
namespace {

// These are positions in the parameter, domain, default and remembered arrays, so all of them must
// keep this order. de_esser_update also relies on threshold to knee being one unbroken range.
enum DeEsserParam : std::size_t {
  kDeEsserFrequency = 0,
  kDeEsserQ,
  kDeEsserThreshold,
  kDeEsserRatio,
  kDeEsserMaxReduction,
  kDeEsserAttack,
  kDeEsserRelease,
  kDeEsserKnee,
  kDeEsserRmsTime,
  kDeEsserLink,
  kDeEsserSplit,
  kDeEsserDryWet,
  kDeEsserListen
};

// The fallbacks of the dynamics values are the detector's own defaults.
constexpr std::array<detail::ValueDomain, kDeEsserParameterCount> kDomains = {{
    {650.0, 172800.0, 7000.0},
    {0.25, 10.0, 1.8},
    {-90.0, 0.0, -20.0},
    {1.0, 40.0, 4.0},
    {0.0, 36.0, 10.0},
    {0.1, 100.0, 10.0},
    {5.0, 1000.0, 120.0},
    {0.0, 24.0, 6.0},
    {0.3, 40.0, 3.0},
    {0.0, 1.0, 1.0},
    {0.0, 1.0, 1.0},
    {0.0, 1.0, 1.0},
    {0.0, 1.0, 0.0},
}};

// One-pole step per sample for a time constant: 10 ms at 48000 Hz is 480 samples, giving about
// 0.00208. The floor keeps a time of zero from dividing by zero.
float time_coefficient(float ms, float rate) {
  return 1.0F - std::exp(-1.0F / (std::max(ms / 1000.0F, 1e-6F) * rate));
}

// The detector's rate must be set first, because both time coefficients are derived from it.
void configure(SibilanceDetector& d, float threshold, float ratio, float attack, float release,
               float knee) {
  d.threshold = std::clamp(threshold, -120.0F, 0.0F);
  d.ratio = std::clamp(ratio, 1.0F, 100.0F);
  d.knee = std::clamp(knee, 0.0F, 48.0F);
  d.attack = time_coefficient(std::clamp(attack, 0.01F, 1000.0F), d.rate);
  d.release = time_coefficient(std::clamp(release, 1.0F, 5000.0F), d.rate);
  d.output_gain = 1.0F;
}

float detector_step(SibilanceDetector& d, float ms, float linked, float link, float minimum) {
  const float m = std::max(0.0F, ms + (linked - ms) * link);
  const float root = std::sqrt(m);
  // The floor keeps silence out of the logarithm; a level that is not finite counts as -120 dB,
  // which asks for no reduction.
  const float level = std::isfinite(root) ? pcm_core::gain_to_db(std::max(root, 1e-6F)) : -120.0F;
  const float over = level - d.threshold;
  // A ratio of 4 gives -0.75, so 8 dB over the threshold asks for -6 dB.
  const float slope = 1.0F / d.ratio - 1.0F;
  float change = 0.0F;
  if (d.knee <= 0.0F || std::fabs(over) >= d.knee / 2.0F) {
    change = over > 0.0F ? over * slope : 0.0F;
  } else {
    // The parabola meets both straight parts: with a 6 dB knee and ratio 4 it gives 0 at 3 dB
    // below the threshold, -0.5625 dB at it and -2.25 dB at 3 dB above.
    const float x = over + d.knee / 2.0F;
    change = slope * x * x / (2.0F * d.knee);
  }
  // Attack applies only while at least the present reduction is asked for; anything less moves at
  // the release rate.
  const float c = change < 0.0F && change <= d.gain_change ? d.attack : d.release;
  d.gain_change = flushed(d.gain_change + (change - d.gain_change) * c);
  const float gain = pcm_core::db_to_gain(d.gain_change) * d.output_gain;
  return std::isnan(gain) ? minimum : std::max(gain, minimum);
}

}  // namespace

std::array<double, kDeEsserParameterCount> de_esser_defaults() {
  return {7000.0, 1.8, -25.0, 5.0, 10.0, 1.5, 60.0, 6.0, 3.0, 1.0, 1.0, 1.0, 0.0};
}

DeEsser de_esser_new(float rate_hz, std::span<const double> params) {
  DeEsser d;
  // The graph admits 8000..384000 Hz; anything else would only poison the coefficients.
  d.rate = std::isfinite(rate_hz) && rate_hz > 0.0F ? rate_hz : 48000.0F;
  for (auto& f : d.filter) f = filter_new_for_rate(d.rate);
  for (auto& det : d.detector) {
    det.rate = std::max(d.rate, 1000.0F);
    configure(det, -20.0F, 4.0F, 10.0F, 120.0F, 6.0F);
  }
  // NaN equals no number, so it stands for "nothing applied yet" in the comparisons of the update
  // that follows. The rate, filters and detectors must be ready before that call.
  d.remembered.fill(std::numeric_limits<double>::quiet_NaN());
  de_esser_update(d, params);
  return d;
}

void de_esser_update(DeEsser& d, std::span<const double> params) {
  const auto p = detail::applied_values(params, kDomains);
  // r refers to d.remembered itself, so the new values may be stored only after all comparisons
  // are done.
  const auto& r = d.remembered;
  if (detail::changed(p[kDeEsserFrequency], r[kDeEsserFrequency]) ||
      detail::changed(p[kDeEsserQ], r[kDeEsserQ])) {
    for (auto& f : d.filter) filter_set_frequency_q(f, p[kDeEsserFrequency], p[kDeEsserQ]);
  }
  bool dynamics = false;
  for (std::size_t i = kDeEsserThreshold; i <= kDeEsserKnee; ++i)
    dynamics = dynamics || detail::changed(p[i], r[i]);
  if (dynamics) {
    for (auto& det : d.detector) {
      configure(det, static_cast<float>(p[kDeEsserThreshold]), static_cast<float>(p[kDeEsserRatio]),
                static_cast<float>(p[kDeEsserAttack]), static_cast<float>(p[kDeEsserRelease]),
                static_cast<float>(p[kDeEsserKnee]));
    }
    // 10 dB of maximum reduction gives a lowest gain of 0.316.
    d.minimum_gain = std::pow(10.0F, -static_cast<float>(p[kDeEsserMaxReduction]) * 0.05F);
  }
  if (detail::changed(p[kDeEsserRmsTime], r[kDeEsserRmsTime])) {
    d.rms_coefficient =
        static_cast<float>(detail::ms_coefficient(p[kDeEsserRmsTime], static_cast<double>(d.rate)));
  }
  d.remembered = p;
}

std::pair<float, float> de_esser_tick(DeEsser& d, float left, float right) MERROW_NONBLOCKING {
  const float x[2] = {left, right};
  float b[2];
  for (std::size_t c = 0; c < 2; ++c) {
    SvfFilter& f = d.filter[c];
    // The filter has memory: what is not finite is heard as silence.
    const SvfOutput o = svf_step(f, finite_or_zero(x[c]));
    f.ic1 = flushed(f.ic1);
    f.ic2 = flushed(f.ic2);
    b[c] = static_cast<float>(f.k * o.band);
    d.mean_square[c] = flushed(d.mean_square[c] + d.rms_coefficient * (b[c] * b[c] - d.mean_square[c]));
  }
  // Takes the louder channel. A NaN on the left yields the right value, and std::max keeps the
  // left one when the right is NaN.
  const float linked = std::isnan(d.mean_square[0]) ? d.mean_square[1]
                                                    : std::max(d.mean_square[0], d.mean_square[1]);
  const auto& p = d.remembered;
  const auto link = static_cast<float>(p[kDeEsserLink]);
  const auto split = static_cast<float>(p[kDeEsserSplit]);
  const auto wet = static_cast<float>(p[kDeEsserDryWet]);
  const auto listen = static_cast<float>(p[kDeEsserListen]);
  float out[2];
  for (std::size_t c = 0; c < 2; ++c) {
    const float gain = detector_step(d.detector[c], d.mean_square[c], linked, link, d.minimum_gain);
    // With split at 1 only the band is turned down, with 0 the whole sample: for x = 1, b = 0.6,
    // gain 0.5 and full wet, the result is 0.7 or 0.5. listen then fades from that result to the
    // bare band.
    const float y = x[c] + (gain - 1.0F) * (x[c] + split * (b[c] - x[c])) * wet;
    out[c] = y + listen * (b[c] - y);
  }
  // Fully dry passes the input bit for bit (negative zero included).
  if (wet == 0.0F && listen == 0.0F) return {left, right};
  return {out[0], out[1]};
}

// Clears only signal memory. Coefficients and remembered stay, so the unit goes on with the same
// parameters without an update.
void de_esser_reset(DeEsser& d) {
  for (auto& f : d.filter) f.ic1 = f.ic2 = 0.0;
  for (auto& det : d.detector) det.gain_change = 0.0F;
  d.mean_square[0] = d.mean_square[1] = 0.0F;
}

}  // namespace fx_core

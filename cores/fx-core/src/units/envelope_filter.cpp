/*
 * Sweeps a resonant filter's cutoff with the loudness of the input. A filtered sidechain copy of
 * the signal drives a peak and RMS detector per channel, whose linked envelopes are shaped into a
 * position between a base and a top frequency. The main filter runs on the unfiltered input, and
 * its difference from the dry signal is highpassed by the protection filter and mixed back.
 * Updates compare new values with `remembered` to rederive coefficients, while direction and
 * listen glide to their targets inside the tick.
 */
#include "fx-core/units/envelope_filter.hpp"

#include <algorithm>
#include <cmath>

#include "fx-core/primitives/sample_guard.hpp"
#include "node_value_domains.hpp"
#include "pcm-core/decibel.hpp"

namespace fx_core {
namespace {

constexpr double kButterworthQ = 0.7071067811865476;

enum EnvelopeFilterParam : std::size_t {
  kEnvelopeBase = 0,
  kEnvelopeSpan,
  kEnvelopeResonance,
  kEnvelopeDryWet,
  kEnvelopeMorph,
  kEnvelopeDirection,
  kEnvelopeProtection,
  kEnvelopeTrim,
  kEnvelopeSensitivity,
  kEnvelopeAttack,
  kEnvelopeRelease,
  kEnvelopeShape,
  kEnvelopeLink,
  kEnvelopeLowCut,
  kEnvelopeHighCut,
  kEnvelopeBlend,
  kEnvelopeRmsTime,
  kEnvelopeListen
};

// Rows must keep the order of the enum above, since values are matched to them by index alone.
constexpr std::array<detail::ValueDomain, kEnvelopeFilterParameterCount> kEnvelopeDomains = {{
    {45.0, 1800.0, 115.0},
    {0.0, 5.0, 3.75},
    {0.5, 7.5, 1.9},
    {0.0, 1.0, 0.84},
    {-1.0, 1.0, -0.3},
    {0.0, 1.0, 0.0},
    {0.0, 380.0, 145.0},
    {-18.0, 9.0, -1.0},
    {-54.0, 0.0, -24.0},
    {0.5, 100.0, 3.2},
    {18.0, 850.0, 160.0},
    {0.0, 1.0, 0.6},
    {0.0, 1.0, 1.0},
    {0.0, 1200.0, 45.0},
    {0.0, 12000.0, 3600.0},
    {0.0, 1.0, 0.26},
    {2.0, 100.0, 16.0},
    {0.0, 1.0, 0.0},
}};

// Rounded through single precision, as the detector's coefficients are.
double envelope_filter_time_coefficient(double ms, float rate) {
  return static_cast<float>(detail::ms_coefficient(ms, static_cast<double>(rate)));
}

// The span counts octaves: base 115 Hz and span 3.75 put the top near 1547 Hz. Both ends stay at
// or below 0.45 of the rate, so at 8000 Hz nothing sweeps past 3600 Hz.
void derive_sweep(EnvelopeFilter& f, const std::array<double, kEnvelopeFilterParameterCount>& p) {
  const double limit = 0.45 * static_cast<double>(f.rate);
  f.base = std::clamp(p[kEnvelopeBase], 20.0, limit);
  const double top = f.base * std::exp2(p[kEnvelopeSpan]);
  f.top = std::isnan(top) ? limit : std::min(top, limit);
}

void envelope_flush_states(SvfFilter& f) {
  f.ic1 = flushed(f.ic1);
  f.ic2 = flushed(f.ic2);
}

void envelope_filter_glide(SmoothedValue& v) {
  smoothed_step(v);
  v.current = flushed(v.current);
}

}  // namespace

std::array<double, kEnvelopeFilterParameterCount> envelope_filter_defaults() {
  return detail::domain_defaults(kEnvelopeDomains);
}

EnvelopeFilter envelope_filter_new(float rate_hz, std::span<const double> params) {
  EnvelopeFilter f;
  // The graph admits 8000..384000 Hz; the sweep's clamp bounds need at least 20 / 0.45.
  f.rate = std::isfinite(rate_hz) ? std::max(rate_hz, 8000.0F) : 48000.0F;
  const auto p = detail::applied_values(params, kEnvelopeDomains);
  f.remembered = p;
  for (auto& m : f.main) m = filter_new_for_rate(f.rate);
  for (auto& pr : f.protection) {
    pr = filter_new_for_rate(f.rate);
    filter_set_frequency_q(pr, p[kEnvelopeProtection], kButterworthQ);
  }
  f.sidechain = wet_filter_pair_new(f.rate);
  set_smoothed_cutoff(f.sidechain, false, p[kEnvelopeLowCut], p[kEnvelopeHighCut]);
  derive_sweep(f, p);
  const double rate = f.rate;
  // The peak falls with a fixed time constant of 8 ms, a factor of about 0.9974 per sample at 48
  // kHz.
  f.peak_decay = static_cast<float>(std::exp(-1000.0 / (8.0 * rate)));
  f.attack = envelope_filter_time_coefficient(p[kEnvelopeAttack], f.rate);
  f.release = envelope_filter_time_coefficient(p[kEnvelopeRelease], f.rate);
  f.rms = envelope_filter_time_coefficient(p[kEnvelopeRmsTime], f.rate);
  f.trim = pcm_core::db_to_gain(p[kEnvelopeTrim]);
  f.sensitivity = pcm_core::db_to_gain(p[kEnvelopeSensitivity]);
  // Current and target start equal, so a new filter does not glide in from zero.
  f.direction = {p[kEnvelopeDirection], p[kEnvelopeDirection], smoothing_coefficient(0.005, rate)};
  f.listen = {p[kEnvelopeListen], p[kEnvelopeListen], smoothing_coefficient(0.004, rate)};
  f.cutoff = {f.base, f.base};
  return f;
}

void envelope_filter_update(EnvelopeFilter& f, std::span<const double> params) {
  // Direction and listen keep their previous target when not finite.
  const bool direction_finite =
      params.size() > kEnvelopeDirection && std::isfinite(params[kEnvelopeDirection]);
  const bool listen_finite =
      params.size() > kEnvelopeListen && std::isfinite(params[kEnvelopeListen]);
  const auto p = detail::applied_values(params, kEnvelopeDomains);
  const auto& r = f.remembered;
  if (p == r) return;
  if (detail::changed(p[kEnvelopeAttack], r[kEnvelopeAttack]))
    f.attack = envelope_filter_time_coefficient(p[kEnvelopeAttack], f.rate);
  if (detail::changed(p[kEnvelopeRelease], r[kEnvelopeRelease]))
    f.release = envelope_filter_time_coefficient(p[kEnvelopeRelease], f.rate);
  if (detail::changed(p[kEnvelopeRmsTime], r[kEnvelopeRmsTime]))
    f.rms = envelope_filter_time_coefficient(p[kEnvelopeRmsTime], f.rate);
  if (detail::changed(p[kEnvelopeLowCut], r[kEnvelopeLowCut]) ||
      detail::changed(p[kEnvelopeHighCut], r[kEnvelopeHighCut])) {
    set_smoothed_cutoff(f.sidechain, true, p[kEnvelopeLowCut], p[kEnvelopeHighCut]);
  }
  if (detail::changed(p[kEnvelopeProtection], r[kEnvelopeProtection])) {
    for (auto& pr : f.protection) filter_set_frequency_q(pr, p[kEnvelopeProtection], kButterworthQ);
  }
  if (detail::changed(p[kEnvelopeBase], r[kEnvelopeBase]) ||
      detail::changed(p[kEnvelopeSpan], r[kEnvelopeSpan]))
    derive_sweep(f, p);
  if (detail::changed(p[kEnvelopeSensitivity], r[kEnvelopeSensitivity]))
    f.sensitivity = pcm_core::db_to_gain(p[kEnvelopeSensitivity]);
  if (detail::changed(p[kEnvelopeTrim], r[kEnvelopeTrim]))
    f.trim = pcm_core::db_to_gain(p[kEnvelopeTrim]);
  if (direction_finite) f.direction.target = p[kEnvelopeDirection];
  if (listen_finite) f.listen.target = p[kEnvelopeListen];
  // `r` aliases this array, so it may only be overwritten after the last comparison.
  f.remembered = p;
}

std::pair<float, float> envelope_filter_tick(EnvelopeFilter& f, float left,
                                             float right) MERROW_NONBLOCKING {
  // Filters and detectors have memory: what is not finite is heard as silence.
  const double x[2] = {finite_or_zero(left), finite_or_zero(right)};
  // The sidechain filters change only this copy; the main filter below works on `x`.
  double s[2] = {x[0], x[1]};
  smoothed_filter_tick(f.sidechain.low_cut, s[0], s[1], true);
  smoothed_filter_tick(f.sidechain.high_cut, s[0], s[1], false);

  const auto& p = f.remembered;
  const double blend = p[kEnvelopeBlend];
  for (std::size_t c = 0; c < 2; ++c) {
    EnvelopeDetector& d = f.detector[c];
    const double magnitude = std::fabs(s[c]);
    const double decayed = d.peak * f.peak_decay;
    // The peak rises at once and falls by the decay factor; a NaN magnitude counts as no new peak.
    d.peak = std::isnan(magnitude) ? decayed : std::max(magnitude, decayed);
    d.mean_square += f.rms * (s[c] * s[c] - d.mean_square);
    // Blend 0 follows the peak and 1 the RMS value; the max keeps a negative mean square out of
    // the root.
    const double level = d.peak + (std::sqrt(std::max(d.mean_square, 0.0)) - d.peak) * blend;
    d.envelope += (level - d.envelope) * (d.envelope < level ? f.attack : f.release);
    if (d.envelope < 1e-15) d.envelope = 0.0;
    if (d.peak < 1e-15) d.peak = 0.0;
    // This limit is the square of 1e-15, so power and amplitude reach zero at the same level.
    if (d.mean_square < 1e-30) d.mean_square = 0.0;
  }
  const double e0 = f.detector[0].envelope;
  const double e1 = f.detector[1].envelope;
  const double linked = std::isnan(e0) ? e1 : std::max(e0, e1);

  envelope_filter_glide(f.direction);
  const double direction = f.direction.current;
  const double shape = p[kEnvelopeShape];
  const double link = p[kEnvelopeLink];
  for (std::size_t c = 0; c < 2; ++c) {
    const double env = f.detector[c].envelope;
    const double e = env + (linked - env) * link;
    // Maps any level from 0 upward into 0 to 1 without a hard limit; a level equal to the
    // sensitivity lands on 0.5.
    const double u = e / (f.sensitivity + e);
    // Shape fades from the plain value to the curve 3u^2 - 2u^3. For u = 0.25 the curve gives
    // 0.156, so shape 0.6 yields about 0.194.
    const double shaped = u + shape * ((3.0 - 2.0 * u) * u * u - u);
    // Direction 0 sweeps up with level and 1 sweeps down; at 0.5 the terms cancel and the cutoff
    // rests midway.
    const double position = shaped + direction * (1.0 - 2.0 * shaped);
    // Equal steps of position are equal musical intervals: halfway between 100 and 1600 Hz is 400
    // Hz.
    f.cutoff[c] = f.base * std::pow(f.top / f.base, position);
  }
  // Below 20 Hz the protection fades out instead of switching: 10 Hz applies half of it, 0 Hz
  // none.
  const double protection = std::min(p[kEnvelopeProtection] / 20.0, 1.0);
  envelope_filter_glide(f.listen);
  const double listen = f.listen.current;
  const double wet = p[kEnvelopeDryWet];
  const double morph = p[kEnvelopeMorph];
  const float in[2] = {left, right};
  float out[2];
  for (std::size_t c = 0; c < 2; ++c) {
    SvfFilter& m = f.main[c];
    filter_set_frequency_q(m, f.cutoff[c], p[kEnvelopeResonance]);
    const SvfOutput o = svf_step(m, x[c]);
    envelope_flush_states(m);
    const double bp = m.k * o.band;
    const double lp = o.low;
    // The three outputs sum to the input, so the highpass is what band and low leave over.
    const double hp = x[c] - bp - lp;
    const double target = morph < 0.0 ? lp : hp;
    // Morph 0 is pure bandpass, -1 lowpass and 1 highpass; -0.3 mixes 70 percent band with 30
    // percent low.
    const double w = bp + std::fabs(morph) * (target - bp);
    // Working on wet minus dry lets the protection highpass remove only the change in the bass, so
    // the dry bass stays in the output.
    const double d = w * f.trim - x[c];
    SvfFilter& pr = f.protection[c];
    const SvfOutput q = svf_step(pr, d);
    envelope_flush_states(pr);
    const double d_hp = d - pr.k * q.band - q.low;
    // Tested after both filters have stepped, so their memory is current when the effect is turned
    // up again; the raw input is returned exactly.
    if (wet == 0.0 && listen == 0.0) {
      out[c] = in[c];
      continue;
    }
    double y = static_cast<double>(in[c]) + wet * (d + protection * (d_hp - d));
    y += listen * (s[c] - y);
    out[c] = static_cast<float>(y);
  }
  return {out[0], out[1]};
}

// Parameters and coefficients survive. The cutoffs need no clearing because each tick computes
// them before use.
void envelope_filter_reset(EnvelopeFilter& f) {
  for (auto* filters : {&f.main, &f.protection}) {
    for (SvfFilter& s : *filters) s.ic1 = s.ic2 = 0.0;
  }
  for (auto& d : f.detector) d = EnvelopeDetector{};
  wet_filter_snap(f.sidechain);
  smoothed_snap(f.direction);
  smoothed_snap(f.listen);
}

}  // namespace fx_core

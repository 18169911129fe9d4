/*
 * Turns a stereo signal down as its level drops below a threshold, with an optional lookahead
 * delay. A filtered key copy of the input feeds peak and RMS detectors, and three gate channels
 * (left, right and the louder of both) turn level into an attenuation envelope in dB. Audio and
 * key pass together through the delay line, so the gain reacts before the delayed sound arrives.
 * `cache` holds the applied values; construction and updates derive coefficients from it, and the
 * tick reads blend, link and mix there directly.
 */
#include "fx-core/units/expander.hpp"

#include <algorithm>
#include <cmath>

#include "fx-core/primitives/sample_guard.hpp"
#include "fx-core/primitives/unit_storage.hpp"
#include "node_value_domains.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

enum ExpanderValue : std::size_t {
  kExpanderThreshold = 0,
  kExpanderRatio,
  kExpanderKnee,
  kExpanderMaxAttenuation,
  kExpanderHysteresis,
  kExpanderAttack,
  kExpanderHold,
  kExpanderRelease,
  kExpanderPeakDecay,
  kExpanderBlend,
  kExpanderRmsTime,
  kExpanderLowCut,
  kExpanderHighCut,
  kExpanderLink,
  kExpanderListen,
  kExpanderDryWet
};

constexpr std::array<detail::ValueDomain, kExpanderParameterCount> kExpanderDomains = {{
    {-96.0, 0.0, -40.0},
    {1.0, 20.0, 3.0},
    {0.0, 24.0, 6.0},
    {0.0, 96.0, 30.0},
    {0.0, 24.0, 4.0},
    {0.0, 120.0, 0.8},
    {0.0, 1000.0, 25.0},
    {5.0, 2000.0, 90.0},
    {0.5, 180.0, 12.0},
    {0.0, 1.0, 0.25},
    {0.5, 150.0, 10.0},
    {0.0, 18000.0, 80.0},
    {0.0, 20000.0, 0.0},
    {0.0, 1.0, 1.0},
    {0.0, 1.0, 0.0},
    {0.0, 1.0, 1.0},
}};

// The level of a detector at or below its floor of 1e-12.
const double kFloorLevel = pcm_core::gain_to_db(1e-12);

// A time of 0 ms jumps in one sample.
double expander_time_coefficient(double ms, double rate) {
  return ms == 0.0 ? 1.0 : detail::ms_coefficient(ms, rate);
}

// Adds the lookahead so the gate stays open until the delayed sound has left the line: 25 ms at 48
// kHz with 240 frames is 1200 + 240 = 1440 samples. The line's length and the cache must be set
// before this is called.
void derive_hold(LookaheadExpander& e) {
  e.hold_length = e.line.length + pcm_core::saturate_cast<std::uint64_t>(
                                      std::round(e.cache[kExpanderHold] * 0.001 * e.rate));
}

void derive_peak_decay(LookaheadExpander& e) {
  const double ms = e.cache[kExpanderPeakDecay];
  e.peak_decay = ms == 0.0 ? 0.0 : std::exp(-1000.0 / (ms * e.rate));
}

void copy_curve(LookaheadExpander& e) {
  e.threshold = e.cache[kExpanderThreshold];
  e.hysteresis = e.cache[kExpanderHysteresis];
  e.ratio = e.cache[kExpanderRatio];
  e.knee = e.cache[kExpanderKnee];
  e.max_attenuation = e.cache[kExpanderMaxAttenuation];
}

// Gate, hold and attenuation target of one detector channel, then its envelope step.
void expander_detector_step(const LookaheadExpander& e, ExpanderChannel& ch, double level) {
  // Hysteresis: the gate opens at the threshold but begins to close only below this lower level,
  // for example -40 and -44 dB.
  const double lower = e.threshold - e.hysteresis;
  if (level >= e.threshold) ch.open = true;
  double reference = e.threshold;
  bool hold_target = false;
  if (ch.open) {
    if (level >= lower) {
      ch.hold_counter = e.hold_length;
      // An open gate measures from the lower level, so a signal between the two levels is barely
      // attenuated.
      reference = lower;
    } else {
      // A hold shortened by an update also cuts a count already running.
      ch.hold_counter = std::min(ch.hold_counter, e.hold_length);
      if (ch.hold_counter != 0) {
        --ch.hold_counter;
        hold_target = true;
      } else {
        // The target is computed in this same sample, now against the upper threshold.
        ch.open = false;
      }
    }
  }
  // During hold the previous target stays, so the attenuation does not follow the falling level.
  if (!hold_target) {
    const double u = reference - level;
    const double h = e.knee / 2.0;
    double x = 0.0;
    // With a knee of 0 the first two cases cover every number, and the division by the knee is
    // left to NaN alone, which ends as full attenuation below.
    if (u <= -h) {
      x = 0.0;
    } else if (u >= h) {
      x = u;
    } else {
      x = (u + h) * (u + h) / (2.0 * e.knee);
    }
    // At ratio 3, a level 10 dB under the reference asks for 20 dB of attenuation.
    const double t = (e.ratio - 1.0) * x;
    ch.target = std::isnan(t) ? e.max_attenuation : std::min(e.max_attenuation, t);
  }
  // Limited again because a held target may be older than a change to the ratio or the maximum.
  const double a = e.ratio == 1.0 ? 0.0 : std::min(e.max_attenuation, ch.target);
  // The envelope is attenuation, so its rise is the gate closing and takes the release; the attack
  // is for opening.
  const double c = ch.envelope <= a ? e.release : e.attack;
  ch.envelope = flushed(ch.envelope + c * (a - ch.envelope));
}

// Link 1 gives both sides the envelope of the shared third channel, 0 leaves each side its own.
double blended_envelope(const LookaheadExpander& e, std::size_t c) {
  const double link = e.channel[2].envelope;
  return link + (e.channel[c].envelope - link) * (1.0 - e.cache[kExpanderLink]);
}

}  // namespace

std::array<double, kExpanderParameterCount> expander_defaults() {
  return detail::domain_defaults(kExpanderDomains);
}

std::uint64_t expander_lookahead_frames(std::uint8_t mode) {
  // Counts are in frames whatever the rate, so 96 lasts 2 ms at 48 kHz but 1 ms at 96 kHz. Only
  // the low two bits of the mode count.
  constexpr std::uint64_t frames[4] = {0, 96, 240, 480};
  return frames[mode & 3U];
}

LookaheadExpander expander_new(std::uint8_t lookahead_mode, std::span<const double> values,
                               float rate_hz) {
  LookaheadExpander e;
  // The graph admits 8000..384000 Hz; anything else would only poison the coefficients.
  e.rate = std::isfinite(rate_hz) && rate_hz > 0.0F ? static_cast<double>(rate_hz) : 48000.0;
  e.cache = detail::applied_values(values, kExpanderDomains);
  e.line.length = expander_lookahead_frames(lookahead_mode);
  // Four floats per frame: left, right, key left and key right.
  e.line.samples = history_buffer_zeroed(4 * e.line.length).samples;
  e.key = wet_filter_pair_new(e.rate);
  set_smoothed_cutoff(e.key, false, e.cache[kExpanderLowCut], e.cache[kExpanderHighCut]);
  copy_curve(e);
  e.attack = expander_time_coefficient(e.cache[kExpanderAttack], e.rate);
  e.release = expander_time_coefficient(e.cache[kExpanderRelease], e.rate);
  derive_hold(e);
  derive_peak_decay(e);
  e.rms = expander_time_coefficient(e.cache[kExpanderRmsTime], e.rate);
  const double listen = e.cache[kExpanderListen];
  e.listen = {listen, listen, smoothing_coefficient(0.004, e.rate)};
  return e;
}

void expander_update(LookaheadExpander& e, std::span<const double> values) {
  const auto v = detail::applied_values(values, kExpanderDomains);
  if (v == e.cache) return;
  // The old values are copied first because the derive helpers read the new ones from the cache.
  const auto old = e.cache;
  e.cache = v;
  if (detail::changed(v[kExpanderLowCut], old[kExpanderLowCut]) ||
      detail::changed(v[kExpanderHighCut], old[kExpanderHighCut])) {
    set_smoothed_cutoff(e.key, true, v[kExpanderLowCut], v[kExpanderHighCut]);
  }
  if (detail::changed(v[kExpanderAttack], old[kExpanderAttack]))
    e.attack = expander_time_coefficient(v[kExpanderAttack], e.rate);
  if (detail::changed(v[kExpanderRelease], old[kExpanderRelease]))
    e.release = expander_time_coefficient(v[kExpanderRelease], e.rate);
  if (detail::changed(v[kExpanderHold], old[kExpanderHold])) derive_hold(e);
  if (detail::changed(v[kExpanderPeakDecay], old[kExpanderPeakDecay])) derive_peak_decay(e);
  if (detail::changed(v[kExpanderRmsTime], old[kExpanderRmsTime]))
    e.rms = expander_time_coefficient(v[kExpanderRmsTime], e.rate);
  copy_curve(e);
  e.listen.target = v[kExpanderListen];
}

// Reading a slot before overwriting it returns the frame stored `length` calls ago. With no
// length, or too little storage for it, the frame comes back undelayed.
std::array<float, 4> lookahead_line_swap(LookaheadLine& line,
                                         const std::array<float, 4>& frame) MERROW_NONBLOCKING {
  if (line.length == 0 || line.samples.size() < 4 * line.length) return frame;
  float* slot = line.samples.data() + 4 * line.position;
  std::array<float, 4> out;
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = slot[i];
    slot[i] = frame[i];
  }
  if (++line.position == line.length) line.position = 0;
  return out;
}

std::pair<float, float> expander_tick(LookaheadExpander& e, float left,
                                      float right) MERROW_NONBLOCKING {
  // The key runs through filters with memory: what is not finite is heard as silence.
  double k[2] = {finite_or_zero(left), finite_or_zero(right)};
  smoothed_filter_tick(e.key.low_cut, k[0], k[1], true);
  smoothed_filter_tick(e.key.high_cut, k[0], k[1], false);

  const double blend = e.cache[kExpanderBlend];
  double level[2];
  for (std::size_t c = 0; c < 2; ++c) {
    const double magnitude = std::fabs(k[c]);
    const double decayed = e.peak[c] * e.peak_decay;
    e.peak[c] = std::isnan(magnitude) ? decayed : std::max(magnitude, decayed);
    if (e.peak[c] < 1e-12) e.peak[c] = 0.0;
    e.mean_square[c] += e.rms * (k[c] * k[c] - e.mean_square[c]);
    // The square of the peak's 1e-12 limit, so both detectors reach zero at the same level.
    if (e.mean_square[c] < 1e-24) e.mean_square[c] = 0.0;
    const double d =
        blend == 0.0 ? e.peak[c] : e.peak[c] + blend * (std::sqrt(e.mean_square[c]) - e.peak[c]);
    // Silence skips the logarithm (and a settled envelope the power below).
    level[c] = d <= 1e-12 ? kFloorLevel : pcm_core::gain_to_db(d);
  }
  expander_detector_step(e, e.channel[0], level[0]);
  expander_detector_step(e, e.channel[1], level[1]);
  // The shared channel takes the louder level, not the larger attenuation, so with full link
  // either side can hold both open.
  expander_detector_step(e, e.channel[2], std::isnan(level[0]) ? level[1] : std::max(level[0], level[1]));

  // Runs before the early returns so the line never misses a frame; the key is delayed too and
  // stays aligned with the audio when listening.
  const auto delayed = lookahead_line_swap(
      e.line, {left, right, static_cast<float>(k[0]), static_cast<float>(k[1])});

  smoothed_step(e.listen);
  // Land exactly on the ends, so a settled listen gives exact key or exact input.
  if (std::fabs(e.listen.current - e.listen.target) < 1e-12) e.listen.current = e.listen.target;
  const double l = e.listen.current;
  const double w = e.cache[kExpanderDryWet];
  if (l == 1.0) return {delayed[2], delayed[3]};
  if (l == 0.0 && w == 0.0) return {delayed[0], delayed[1]};
  float out[2];
  for (std::size_t c = 0; c < 2; ++c) {
    const double env = blended_envelope(e, c);
    // The power is recomputed only when the envelope moved; written as a negated equality, the
    // test also recomputes for NaN.
    if (!(env == e.gain_envelope[c])) {
      e.gain_envelope[c] = env;
      e.gain[c] = pcm_core::db_to_gain(-env);
    }
    const double g = e.gain[c];
    // Mix 0.5 with a gain of 0.25 scales the sample by 0.625.
    const double wet = static_cast<double>(delayed[c]) * (1.0 + w * (g - 1.0));
    out[c] = static_cast<float>(wet + l * (static_cast<double>(delayed[c + 2]) - wet));
  }
  return {out[0], out[1]};
}

// The stored gain and its envelope may stay, as they remain a matching pair that the tick checks
// before use.
void expander_reset(LookaheadExpander& e) {
  for (ExpanderChannel& ch : e.channel) ch = ExpanderChannel{};
  for (std::size_t c = 0; c < 2; ++c) e.peak[c] = e.mean_square[c] = 0.0;
  wet_filter_snap(e.key);
  std::fill(e.line.samples.begin(), e.line.samples.end(), 0.0F);
  e.line.position = 0;
  smoothed_snap(e.listen);
}

// Reports the larger attenuation of the two sides in positive dB, before the dry/wet mix is
// considered.
float expander_meter(const LookaheadExpander& e) {
  const double l = blended_envelope(e, 0);
  const double r = blended_envelope(e, 1);
  return static_cast<float>(std::isnan(l) ? r : std::max(l, r));
}

}  // namespace fx_core

/*
 * Raises or lowers a bell filter's gain as the level inside its own band moves, one stereo sample
 * at a time. Each channel's input passes a detector filter with the bell's frequency and Q, and
 * the band level beyond the threshold becomes a gain change that an attack and release envelope
 * smooths. The envelopes are then linked across channels, signed by the range and added to the
 * static gain. Parameters live in `remembered`: an update rederives only coefficients whose inputs
 * changed, and the tick reads the other values from there directly.
 */
#include "fx-core/units/dynamic_eq.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pcm-core/decibel.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

enum DynamicEqParam : std::size_t {
  kDynamicEqFrequency = 0,
  kDynamicEqQ,
  kDynamicEqStaticGain,
  kDynamicEqRange,
  kDynamicEqThreshold,
  kDynamicEqRatio,
  kDynamicEqKnee,
  kDynamicEqAttack,
  kDynamicEqRelease,
  kDynamicEqBlend,
  kDynamicEqRmsTime,
  kDynamicEqLink,
  kDynamicEqListen
};

float ms_coefficient(double ms, float rate) {
  return static_cast<float>(one_pole::time_expm1(ms, static_cast<double>(rate)));
}

// Only subnormals become zero; NaN, infinities and normal values pass through unchanged.
double flush_subnormal(double v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : v; }
float flush_subnormal(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0F : v; }

void flush_states(SvfFilter& f) {
  f.ic1 = flush_subnormal(f.ic1);
  f.ic2 = flush_subnormal(f.ic2);
}

bool differs(double a, double b) { return !(a == b); }  // NaN always differs

}  // namespace

DynamicEq dynamic_eq_new(float rate_hz, std::span<const double> params) {
  DynamicEq eq;
  eq.rate = rate_hz;
  for (auto& c : eq.channel) {
    c.detector = filter_new_for_rate(rate_hz);
    c.bell = filter_new_for_rate(rate_hz);
  }
  // NaN compares unequal to everything, so the first update derives every coefficient.
  eq.remembered.fill(std::numeric_limits<double>::quiet_NaN());
  dynamic_eq_update(eq, params);
  return eq;
}

void dynamic_eq_update(DynamicEq& eq, std::span<const double> params) {
  std::array<double, kDynamicEqParameterCount> p;
  // Entries the span does not reach stay NaN, and values beyond the parameter count are ignored.
  p.fill(std::numeric_limits<double>::quiet_NaN());
  std::copy_n(params.begin(), std::min(params.size(), p.size()), p.begin());
  const auto& r = eq.remembered;
  if (differs(p[kDynamicEqFrequency], r[kDynamicEqFrequency]) ||
      differs(p[kDynamicEqQ], r[kDynamicEqQ])) {
    // Only the detectors are tuned here; the bell's gain moves with the envelope, so the tick sets
    // it for every sample.
    for (auto& c : eq.channel)
      filter_set_frequency_q(c.detector, p[kDynamicEqFrequency], p[kDynamicEqQ]);
  }
  // A ratio of 4 gives 0.75, so 10 dB over the threshold asks for 7.5 dB of change; a ratio of 1
  // gives 0.
  if (differs(p[kDynamicEqRatio], r[kDynamicEqRatio]))
    eq.slope = 1.0F - 1.0F / static_cast<float>(p[kDynamicEqRatio]);
  if (differs(p[kDynamicEqAttack], r[kDynamicEqAttack]))
    eq.attack = ms_coefficient(p[kDynamicEqAttack], eq.rate);
  if (differs(p[kDynamicEqRelease], r[kDynamicEqRelease]))
    eq.release = ms_coefficient(p[kDynamicEqRelease], eq.rate);
  if (differs(p[kDynamicEqRmsTime], r[kDynamicEqRmsTime]))
    eq.rms_coefficient = ms_coefficient(p[kDynamicEqRmsTime], eq.rate);
  // Must come last: `r` refers to this array, and the comparisons need the old values.
  eq.remembered = p;
}

std::pair<float, float> dynamic_eq_tick(DynamicEq& eq, float left, float right) MERROW_NONBLOCKING {
  const auto& p = eq.remembered;
  const double range = p[kDynamicEqRange];
  const double abs_range = std::fabs(range);
  const float threshold = static_cast<float>(p[kDynamicEqThreshold]);
  const float knee = static_cast<float>(p[kDynamicEqKnee]);
  const double blend = p[kDynamicEqBlend];
  const double x[2] = {left, right};
  double d[2];

  for (std::size_t c = 0; c < 2; ++c) {
    DynamicEqChannel& ch = eq.channel[c];
    const SvfOutput det = svf_step(ch.detector, x[c]);
    d[c] = ch.detector.k * det.band;
    ch.mean_square =
        flush_subnormal(ch.mean_square + eq.rms_coefficient * (d[c] * d[c] - ch.mean_square));

    float change = 0.0F;
    if (range != 0.0 && eq.slope != 0.0F) {
      const double magnitude = std::fabs(d[c]);
      const double mixed =
          blend == 0.0 ? magnitude : magnitude + (std::sqrt(ch.mean_square) - magnitude) * blend;
      // The floor of 1e-6 is -120 dB and keeps the logarithm finite in silence.
      const float level = std::max(static_cast<float>(mixed), 1e-6F);
      const float over = pcm_core::gain_to_db(level) - threshold;
      const float half = knee / 2.0F;
      if (knee <= 0.0F || std::fabs(over) >= half) {
        change = over > 0.0F ? over * eq.slope : 0.0F;
      } else {
        // With slope 0.75, a 6 dB knee and a level 1 dB over, this is 0.75 x 4 x 4 / 12 = 1 dB. It
        // meets the straight line at both knee edges.
        change = eq.slope * (over + half) * (over + half) / (2.0F * knee);
      }
      const float limit = static_cast<float>(abs_range);
      change = std::isnan(change) ? limit : std::min(change, limit);
    }
    ch.envelope_db =
        flush_subnormal(ch.envelope_db + (change - ch.envelope_db) *
                                             (change > ch.envelope_db ? eq.attack : eq.release));
    if (x[c] == 0.0) flush_states(ch.detector);
  }

  const float env0 = eq.channel[0].envelope_db;
  const float env1 = eq.channel[1].envelope_db;
  // A NaN envelope on either side yields to the other channel's value.
  const float linked = std::isnan(env0) ? env1 : std::max(env0, env1);
  float out[2];
  for (std::size_t c = 0; c < 2; ++c) {
    DynamicEqChannel& ch = eq.channel[c];
    const double env = ch.envelope_db;
    const double e = env + (static_cast<double>(linked) - env) * p[kDynamicEqLink];
    // The envelope is an unsigned amount and the range supplies direction: 4 dB with a range of -6
    // becomes a 4 dB cut.
    const double dynamic = std::copysign(std::isnan(e) ? abs_range : std::min(e, abs_range), range);
    const double m = svf_set_bell(ch.bell, p[kDynamicEqFrequency], p[kDynamicEqQ],
                                  p[kDynamicEqStaticGain] + dynamic);
    const SvfOutput b = svf_step(ch.bell, x[c]);
    if (x[c] == 0.0) flush_states(ch.bell);
    const double y = x[c] + m * ch.bell.k * b.band;
    out[c] = static_cast<float>(y + p[kDynamicEqListen] * (d[c] - y));
  }
  return {out[0], out[1]};
}

// Coefficients and remembered parameters stay, so ticking can go on without an update.
void dynamic_eq_reset(DynamicEq& eq) {
  for (auto& c : eq.channel) {
    c.detector.ic1 = c.detector.ic2 = 0.0;
    c.bell.ic1 = c.bell.ic2 = 0.0;
    c.mean_square = 0.0;
    c.envelope_db = 0.0F;
  }
}

// Gives the curve at rest and with the whole range applied, the two ends between which the moving
// band travels.
EqBandMagnitude eq_band_magnitude_db(const EqBand& band, float rate_hz, double at_hz) {
  const float rate = std::isfinite(rate_hz) ? std::clamp(rate_hz, 8000.0F, 384000.0F) : 48000.0F;
  const double gain = band.static_gain_db;
  return {static_cast<float>(filter_response_db(rate, band.frequency_hz, band.q, gain, at_hz)),
          static_cast<float>(
              filter_response_db(rate, band.frequency_hz, band.q, gain + band.range_db, at_hz))};
}

}  // namespace fx_core

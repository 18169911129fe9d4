/*
 * Computes second-order filter coefficients from frequency, gain, Q and sample rate. The cookbook
 * functions work in double and trust their arguments; the other entry points build on them.
 * RateFilter designs go through design_kind, which limits every input first, while the biquad
 * functions round the finished double result to float. Of those, only the highpass checks its
 * inputs, so callers of the others must supply a frequency below half the rate and a nonzero Q.
 */
#include "fx-core/primitives/biquad.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fx_core {
namespace {

// A design before normalisation. In the designs below `a` is 10^(gain / 40).
struct Raw {
  double b0, b1, b2, a0, a1, a2;
};

// Dividing by a0 makes the leading feedback coefficient 1, so it is not stored and five values
// remain. a0 must not be 0.
BiquadCoefficients64 normalise(const Raw& r) {
  return {r.b0 / r.a0, r.b1 / r.a0, r.b2 / r.a0, r.a1 / r.a0, r.a2 / r.a0};
}

BiquadCoefficients round_to_f32(const BiquadCoefficients64& c) {
  return {static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2),
          static_cast<float>(c.a1), static_cast<float>(c.a2)};
}

double clamp_rate(double rate) {
  // NaN would pass through std::clamp unchanged, so it is replaced here, as are infinities.
  if (!std::isfinite(rate)) return 48000.0;
  return std::clamp(rate, 8000.0, 384000.0);
}

// Written as max(lo, min(x, hi)) so that NaN lands on the lower bound.
double clamp_low_nan(double x, double lo, double hi) { return std::max(lo, std::min(x, hi)); }

BiquadCoefficients64 design_kind(RateFilterKind kind, double f, double gain_db, double q,
                                 double rate) {
  // Needs a rate that is already limited: at 8000 Hz the upper bound is 3600 Hz, still well above
  // the lower bound of 20. At 48000 Hz it is 21600 Hz.
  f = clamp_low_nan(f, 20.0, 0.45 * rate);
  // An infinite gain ends at plus or minus 24 dB and NaN counts as 0 dB, whereas an infinite Q
  // falls back to 0.707 rather than to a limit.
  gain_db = std::isnan(gain_db) ? 0.0 : std::clamp(gain_db, -24.0, 24.0);
  q = std::isfinite(q) ? std::clamp(q, 0.1, 24.0) : 0.707;
  switch (kind) {
    case RateFilterKind::LowShelf:
      return cookbook_low_shelf(f, gain_db, rate, q);
    case RateFilterKind::HighShelf:
      return cookbook_high_shelf(f, gain_db, rate, q);
    case RateFilterKind::Peaking:
      // Leaving the switch here lets the peaking design also serve as the result for a value
      // outside the enumeration, so each path returns.
      break;
  }
  return cookbook_peaking(f, gain_db, rate, q);
}

}  // namespace

BiquadCoefficients64 cookbook_lowpass(double frequency_hz, double rate_hz, double q) {
  const double w0 = 2.0 * std::numbers::pi * frequency_hz / rate_hz;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  // The b terms sum to the same value as the a terms, which gives a gain of 1 at 0 Hz. At a
  // quarter of the rate with Q 0.7071, b0 is about 0.5 / 1.7071 = 0.293.
  return normalise(
      {(1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha});
}

BiquadCoefficients64 cookbook_peaking(double frequency_hz, double gain_db, double rate_hz, double q) {
  // The divisor is 40 because a enters both numerator and denominator, making the gain at the
  // centre a squared. For 6 dB, a is about 1.413 and the centre gain about 1.995.
  const double a = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2.0 * std::numbers::pi * frequency_hz / rate_hz;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  // At 0 dB a is 1, numerator and denominator match, and the filter passes the signal unchanged.
  // Negating the gain swaps the two, so a cut undoes an equal boost.
  return normalise(
      {1.0 + alpha * a, -2.0 * cw, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cw, 1.0 - alpha / a});
}

BiquadCoefficients64 cookbook_low_shelf(double frequency_hz, double gain_db, double rate_hz, double q) {
  const double a = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2.0 * std::numbers::pi * frequency_hz / rate_hz;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  // Q acts only through this term, which is added in the first coefficient of each polynomial and
  // subtracted in the last.
  const double k = 2.0 * std::sqrt(a) * alpha;
  // Gives a gain of a squared at 0 Hz and 1 at half the rate, so 12 dB multiplies the lowest
  // frequencies by about 3.98.
  return normalise({a * ((a + 1.0) - (a - 1.0) * cw + k), 2.0 * a * ((a - 1.0) - (a + 1.0) * cw),
                    a * ((a + 1.0) - (a - 1.0) * cw - k), (a + 1.0) + (a - 1.0) * cw + k,
                    -2.0 * ((a - 1.0) + (a + 1.0) * cw), (a + 1.0) + (a - 1.0) * cw - k});
}

BiquadCoefficients64 cookbook_high_shelf(double frequency_hz, double gain_db, double rate_hz, double q) {
  const double a = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2.0 * std::numbers::pi * frequency_hz / rate_hz;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  const double k = 2.0 * std::sqrt(a) * alpha;
  // Mirrors the low shelf by flipping the signs that go with cw: the gain is 1 at 0 Hz and a
  // squared at half the rate.
  return normalise({a * ((a + 1.0) + (a - 1.0) * cw + k), -2.0 * a * ((a - 1.0) + (a + 1.0) * cw),
                    a * ((a + 1.0) + (a - 1.0) * cw - k), (a + 1.0) - (a - 1.0) * cw + k,
                    2.0 * ((a - 1.0) - (a + 1.0) * cw), (a + 1.0) - (a - 1.0) * cw - k});
}

BiquadCoefficients64 cookbook_highpass(double frequency_hz, double rate_hz, double q) {
  const double w0 = 2.0 * std::numbers::pi * frequency_hz / rate_hz;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  // The b terms cancel to 0, which blocks a constant offset, and the gain at half the rate is 1.
  return normalise(
      {(1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha});
}

RateFilter rate_filter_new(RateFilterKind kind, double frequency_hz, double gain_db, double q,
                           double rate_hz) {
  RateFilter filter;
  // The limited rate is stored before the design, so the coefficients and filter.rate agree.
  filter.rate = clamp_rate(rate_hz);
  filter.coefficients = design_kind(kind, frequency_hz, gain_db, q, filter.rate);
  return filter;
}

// Retunes an existing filter at its stored rate and leaves the history alone, so it can be used in
// the middle of a signal. The kind is passed on, so peaking works here as well as the shelves.
void shelf_gain_design(RateFilter& filter, RateFilterKind kind, double frequency_hz, double gain_db,
                       double q) {
  filter.rate = clamp_rate(filter.rate);
  filter.coefficients = design_kind(kind, frequency_hz, gain_db, q, filter.rate);
}

void rate_filter_reset(RateFilter& filter) {
  // Clears past samples only; the coefficients and rate stay, and no new design is needed.
  filter.history[0] = {};
  filter.history[1] = {};
}

BiquadCoefficients biquad_low_shelf(double frequency_hz, double gain_db, double rate_hz, double q) {
  // Rounding happens once, after the whole design is done in double, which keeps low frequencies
  // accurate where cw is close to 1.
  return round_to_f32(cookbook_low_shelf(frequency_hz, gain_db, rate_hz, q));
}

BiquadCoefficients biquad_peaking(double frequency_hz, double gain_db, double rate_hz, double q) {
  return round_to_f32(cookbook_peaking(frequency_hz, gain_db, rate_hz, q));
}

BiquadCoefficients biquad_high_shelf(double frequency_hz, double gain_db, double rate_hz,
                                     double q) {
  return round_to_f32(cookbook_high_shelf(frequency_hz, gain_db, rate_hz, q));
}

BiquadCoefficients biquad_highpass(double frequency_hz, double rate_hz, double q) {
  if (!std::isfinite(frequency_hz) || !std::isfinite(rate_hz) || !std::isfinite(q)) {
    return {};
  }
  const double rate = std::max(rate_hz, 1.0);
  // With the rate at least 1, this bound stays below 0.499 * rate, as std::clamp requires. At
  // 48000 Hz the range is 0.048 to 23952 Hz; the fixed 1e-4 takes over for rates under 100.
  const double lo = std::max(1e-6 * rate, 1e-4);
  const double f = std::clamp(frequency_hz, lo, 0.499 * rate);
  return round_to_f32(cookbook_highpass(f, rate, std::clamp(q, 1e-4, 1e4)));
}

}  // namespace fx_core

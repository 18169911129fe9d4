/*
 * Turns filter settings into biquad coefficients and keeps them with the settings they came from.
 * The design functions reject non-finite input, limit the rest and pass it to the cookbook
 * formulas; design_band picks one by shape. A BandFilter applies narrower limits of its own before
 * it calls design_band, and redesigns only when a limited value changes. Its sample history is
 * separate, so an update leaves the running signal state alone.
 */
#include "fx-core/graph/graph_filters.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core {
namespace {

constexpr BiquadCoefficients64 kPassThrough{};

bool finite(double v) { return std::isfinite(v); }

// The graph's clamps before the cookbook designs.
double clamped_rate(double rate) { return std::max(rate, 1.0); }
// The rate must already be at least 1, or the lower bound could pass the upper one. At 48000 Hz
// the range is 0.048 to 23952 Hz, just under half the rate.
double clamped_frequency(double frequency, double rate) {
  return std::clamp(frequency, std::max(1e-6 * rate, 1e-4), 0.499 * rate);
}
double clamped_q(double q) { return std::clamp(q, 1e-4, 1e4); }
double clamped_gain(double gain_db) { return std::clamp(gain_db, -120.0, 120.0); }

double clamp_rate(double rate) { return finite(rate) ? std::clamp(rate, 8000.0, 384000.0) : 48000.0; }

// Each value is tested for finiteness first, since a clamp would keep NaN. The rate comes from
// clamp_rate and is at least 8000, so the upper frequency limit never drops below 3600 Hz.
BandSettings clamped(const BandSettings& s, double rate) {
  BandSettings c = s;
  c.frequency = std::clamp(finite(s.frequency) ? s.frequency : 1000.0, 20.0, 0.45 * rate);
  c.gain_db = std::clamp(finite(s.gain_db) ? s.gain_db : 0.0, -24.0, 24.0);
  c.q = std::clamp(finite(s.q) ? s.q : 0.707, 0.1, 24.0);
  return c;
}

}  // namespace

BiquadCoefficients64 design_lowpass(double frequency_hz, double rate_hz, double q) {
  // The helpers below only limit ranges and would let NaN through to the coefficients, so
  // non-finite input ends here.
  if (!finite(frequency_hz) || !finite(rate_hz) || !finite(q)) return kPassThrough;
  const double rate = clamped_rate(rate_hz);
  return cookbook_lowpass(clamped_frequency(frequency_hz, rate), rate, clamped_q(q));
}

BiquadCoefficients64 design_highpass(double frequency_hz, double rate_hz, double q) {
  if (!finite(frequency_hz) || !finite(rate_hz) || !finite(q)) return kPassThrough;
  const double rate = clamped_rate(rate_hz);
  return cookbook_highpass(clamped_frequency(frequency_hz, rate), rate, clamped_q(q));
}

BiquadCoefficients64 design_peaking(double frequency_hz, double gain_db, double rate_hz, double q) {
  if (!finite(frequency_hz) || !finite(rate_hz) || !finite(q) || !finite(gain_db)) return kPassThrough;
  const double rate = clamped_rate(rate_hz);
  return cookbook_peaking(clamped_frequency(frequency_hz, rate), clamped_gain(gain_db), rate, clamped_q(q));
}

BiquadCoefficients64 design_low_shelf(double frequency_hz, double gain_db, double rate_hz, double q) {
  if (!finite(frequency_hz) || !finite(rate_hz) || !finite(q) || !finite(gain_db)) return kPassThrough;
  const double rate = clamped_rate(rate_hz);
  return cookbook_low_shelf(clamped_frequency(frequency_hz, rate), clamped_gain(gain_db), rate, clamped_q(q));
}

BiquadCoefficients64 design_high_shelf(double frequency_hz, double gain_db, double rate_hz, double q) {
  if (!finite(frequency_hz) || !finite(rate_hz) || !finite(q) || !finite(gain_db)) return kPassThrough;
  const double rate = clamped_rate(rate_hz);
  return cookbook_high_shelf(clamped_frequency(frequency_hz, rate), clamped_gain(gain_db), rate, clamped_q(q));
}

BiquadCoefficients64 design_band(const BandSettings& s, double rate_hz) {
  switch (s.shape) {
    case BandShape::LowShelf: return design_low_shelf(s.frequency, s.gain_db, rate_hz, s.q);
    case BandShape::HighShelf: return design_high_shelf(s.frequency, s.gain_db, rate_hz, s.q);
    case BandShape::LowPass: return design_lowpass(s.frequency, rate_hz, s.q);
    case BandShape::HighPass: return design_highpass(s.frequency, rate_hz, s.q);
    // Bell leaves the switch and shares the peaking design with any value outside the enumeration.
    case BandShape::Bell: break;
  }
  return design_peaking(s.frequency, s.gain_db, rate_hz, s.q);
}

BandFilter band_filter_new(float rate_hz, const BandSettings& settings) {
  BandFilter f;
  f.rate = clamp_rate(static_cast<double>(rate_hz));
  f.settings = clamped(settings, f.rate);
  f.coefficients = design_band(f.settings, f.rate);
  return f;
}

// Compares after limiting, so a gain moving from 30 to 40 dB stays at 24 and costs no redesign.
// The reference old aliases filter.settings, so the comparison has to come before the assignment.
void band_filter_update(BandFilter& filter, const BandSettings& settings) {
  const BandSettings c = clamped(settings, filter.rate);
  const BandSettings& old = filter.settings;
  if (c.frequency == old.frequency && c.gain_db == old.gain_db && c.q == old.q && c.shape == old.shape) return;
  filter.settings = c;
  filter.coefficients = design_band(c, filter.rate);
}

// Silences the filter's memory without touching coefficients or settings.
void clear_filter_state(BandFilter& filter) { std::fill(std::begin(filter.history), std::end(filter.history), 0.0); }

}  // namespace fx_core

/*
 * Turns frequency, Q and bell gain into state-variable filter coefficients and computes the bell's
 * response in decibels. The setters clamp their input first, then hand it to retune, which
 * recomputes only what changed. The filter keeps its own rate, so filter_new_for_rate comes before
 * the setters.
 */
#include "fx-core/primitives/svf_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"

namespace fx_core {
namespace {

constexpr double kMaxBellA = 15.848931924611142;  // 10^1.2, the A of +48 dB

double sanitize_frequency(double f, double rate) {
  return std::clamp(std::isfinite(f) ? f : 1000.0, 20.0, 0.45 * rate);
}

double sanitize_q(double q) { return std::clamp(std::isfinite(q) ? q : 1.0, 0.25, 32.0); }

// Holds the gain to -48..48 dB, with a non-finite gain read as 0; +12 dB gives 10^0.3, about
// 1.995.
double bell_a(double gain_db) {
  const double gain = std::max(std::isfinite(gain_db) ? gain_db : 0.0, -48.0);
  return gain > 48.0 ? kMaxBellA : std::pow(10.0, gain / 40.0);
}

// The tangent depends on frequency alone, so a change of k by itself skips it and renews just a1
// to a3.
void retune(SvfFilter& f, double frequency, double k) {
  const bool new_frequency = frequency != f.frequency;
  if (new_frequency) {
    f.frequency = frequency;
    f.g = std::tan(std::numbers::pi * frequency / f.rate);
  }
  if (new_frequency || k != f.k) {
    f.k = k;
    f.a1 = 1.0 / ((f.k + f.g) * f.g + 1.0);
    f.a2 = f.g * f.a1;
    f.a3 = f.g * f.a2;
  }
}

}  // namespace

SvfFilter filter_new_for_rate(float rate_hz) {
  SvfFilter f;
  f.rate = std::isfinite(rate_hz) ? std::max(static_cast<double>(rate_hz), 8000.0) : 48000.0;
  f.frequency = std::clamp(1000.0, 20.0, 0.45 * f.rate);
  f.k = 1.0;
  f.g = std::tan(std::numbers::pi * f.frequency / f.rate);
  f.a1 = 1.0 / ((f.g + f.k) * f.g + 1.0);
  f.a2 = f.g * f.a1;
  f.a3 = f.g * f.a2;
  return f;
}

void filter_set_frequency_q(SvfFilter& filter, double frequency_hz, double q) {
  retune(filter, sanitize_frequency(frequency_hz, filter.rate), 1.0 / sanitize_q(q));
}

double svf_set_bell(SvfFilter& filter, double frequency_hz, double q, double gain_db) {
  const double a = bell_a(gain_db);
  retune(filter, sanitize_frequency(frequency_hz, filter.rate), 1.0 / (sanitize_q(q) * a));
  // A squared is the linear gain at the centre, so this is that gain less one: about 2.98 at +12
  // dB, 0 at 0 dB.
  return a * a - 1.0;
}

double filter_response_db(float rate_hz, double frequency_hz, double q, double gain_db,
                          double at_hz) {
  const double rate =
      std::isfinite(rate_hz) ? std::max(static_cast<double>(rate_hz), 8000.0) : 48000.0;
  if (!std::isnormal(at_hz) || at_hz < 0.0 || at_hz >= rate / 2.0) return 0.0;
  const double qq = sanitize_q(q);
  const double a = bell_a(gain_db);
  const double f = sanitize_frequency(frequency_hz, rate);
  const double g = std::tan(std::numbers::pi * f / rate);
  const double w = std::tan(std::numbers::pi * at_hz / rate);
  // At the centre w equals g, so e is 0 and the ratio below comes to a squared.
  const double e = g * g - w * w;
  const double d = g * w / qq;
  return pcm_core::gain_to_db(std::hypot(e, a * d) / std::hypot(e, d / a));
}

}  // namespace fx_core

/*
 * Filters slow content out of a signal and measures offsets and levels in dB. The filter derives
 * one set of coefficients from cutoff and rate and runs it over a double-precision copy in both
 * directions. The offset of a single stretch is the building block of the search over spans, which
 * keeps the highest value and starts from the same -300 floor.
 */
#include "band-spectrum/sub_audio.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace band_spectrum {
namespace {

// One pass of the high-pass (bilinear transform of a Butterworth pair) over `y` in place.
void high_pass_pass(std::vector<double>& y, double b0, double b1, double b2, double a1, double a2,
                    bool backwards) {
  double x1 = 0.0;
  double x2 = 0.0;
  double y1 = 0.0;
  double y2 = 0.0;
  const std::size_t n = y.size();
  for (std::size_t i = 0; i < n; ++i) {
    double& v = y[backwards ? n - 1 - i : i];
    // The input is kept apart because v is overwritten with the output, while the next two steps
    // still need the input.
    const double x0 = v;
    const double y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y0;
    v = y0;
  }
}

}  // namespace

std::vector<float> without_sub_audio(std::span<const float> x, std::uint32_t rate,
                                     double cutoff_hz) {
  // The tangent pre-warps the cutoff so that the bilinear transform lands it on cutoff_hz; 20 Hz
  // at 48000 gives k of about 0.00131.
  const double k = std::tan(std::numbers::pi * cutoff_hz / static_cast<double>(rate));
  const double q = std::numbers::sqrt2 / 2.0;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  const double b0 = norm;
  // b0 + b1 + b2 is zero, so a constant input settles to zero.
  const double b1 = -2.0 * norm;
  const double b2 = norm;
  const double a1 = 2.0 * (k * k - 1.0) * norm;
  const double a2 = (1.0 - k / q + k * k) * norm;
  std::vector<double> y(x.begin(), x.end());
  high_pass_pass(y, b0, b1, b2, a1, a2, false);
  high_pass_pass(y, b0, b1, b2, a1, a2, true);
  return std::vector<float>(y.begin(), y.end());
}

double offset_db(std::span<const float> x, std::size_t from, std::size_t to) {
  to = std::min(to, x.size());
  if (to <= from + 1) return -300.0;
  double sum = 0.0;
  double power = 0.0;
  double weight = 0.0;
  const double length = static_cast<double>(to - from);
  for (std::size_t n = from; n < to; ++n) {
    // The half-sample shift keeps the window symmetric and its weights above zero; a stretch of
    // two samples weighs both 0.5.
    const double w =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(n - from) + 0.5) / length);
    const double v = x[n];
    sum += w * v;
    power += w * v * v;
    weight += w;
  }
  if (!(power > 0.0)) return -300.0;
  const double mean = std::abs(sum / weight);
  const double rms = std::sqrt(power / weight);
  // A constant signal has mean equal to RMS and gives 0 dB; a mean of a tenth of the RMS gives -20
  // dB.
  return mean > 0.0 ? 20.0 * std::log10(mean / rms) : -300.0;
}

double worst_offset_db(std::span<const float> x, std::span<const Span> spans, std::size_t block) {
  double worst = -300.0;
  for (const Span& s : spans) {
    for (std::size_t at = s.first; at + block <= s.last; at += block / 2) {
      worst = std::max(worst, offset_db(x, at, at + block));
    }
  }
  return worst;
}

std::vector<double> short_term_level_db(std::span<const float> x, std::size_t first, std::size_t last,
                                        std::uint32_t rate) {
  const std::size_t half = rate / 40;
  const std::size_t hop = rate / 100;
  std::vector<double> out;
  // At rates below 100 the hop rounds to zero and the loop below would not advance.
  if (half == 0 || hop == 0) return out;
  for (std::size_t c = first + half; c + half <= last && c + half <= x.size(); c += hop) {
    double power = 0.0;
    for (std::size_t n = c - half; n < c + half; ++n) power += static_cast<double>(x[n]) * x[n];
    // The small term keeps the logarithm finite: digital silence gives -300 dB.
    out.push_back(10.0 * std::log10(power / static_cast<double>(2 * half) + 1e-30));
  }
  return out;
}

}  // namespace band_spectrum

// Measurements shared by the modulation unit tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace fx_core::test_support {

// A slow linear ramp: a read at delay d of it equals the current input minus d x slope
// exactly (cubic and linear interpolation are exact on straight lines), so a unit fed the
// ramp reveals its read delay sample by sample.
struct Ramp {
  static constexpr float kSlope = 1.0F / 4096.0F;
  static float at(std::size_t n) { return -8.0F + static_cast<float>(n) * kSlope; }
  static double delay_of(std::size_t n, float output) {
    return (static_cast<double>(at(n)) - static_cast<double>(output)) / kSlope;
  }
};

// Mean period, in frames, between upward crossings of the signal's midpoint (half-way
// between its minimum and maximum), with linear interpolation of each crossing.
inline double mean_period(const std::vector<double>& x) {
  double lo = x[0], hi = x[0];
  for (double v : x) {
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  const double mid = 0.5 * (lo + hi);
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < mid && x[i] >= mid) {
      const double t = static_cast<double>(i - 1) + (mid - x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (last - first) / (crossings - 1) : 0.0;
}

}  // namespace fx_core::test_support

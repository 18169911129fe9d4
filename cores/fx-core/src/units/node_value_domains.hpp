// Node values as the expander, multiband, de-esser, envelope filter and transient shaper
// apply them: a value that is not finite takes its default, then each is clamped to its
// domain. The graph already clamps, so this only guards other callers; a list shorter than
// the unit's count reads the missing values as their defaults.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

namespace fx_core::detail {

struct ValueDomain {
  double minimum;
  double maximum;
  double fallback;
};

template <std::size_t N>
std::array<double, N> applied_values(std::span<const double> values,
                                     const std::array<ValueDomain, N>& domains) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const ValueDomain& d = domains[i];
    const double v = i < values.size() ? values[i] : d.fallback;
    out[i] = std::isfinite(v) ? std::clamp(v, d.minimum, d.maximum) : d.fallback;
  }
  return out;
}

template <std::size_t N>
std::array<double, N> domain_defaults(const std::array<ValueDomain, N>& domains) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = domains[i].fallback;
  return out;
}

// -expm1(-1000 / (ms x rate)): the per-sample coefficient of a time constant in ms.
inline double ms_coefficient(double ms, double rate) { return -std::expm1(-1000.0 / (ms * rate)); }

// NaN never equals, so a NaN cache forces every derivation.
inline bool changed(double a, double b) { return !(a == b); }

}  // namespace fx_core::detail

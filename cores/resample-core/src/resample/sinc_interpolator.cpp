/*
 * Precomputes a table of windowed-sinc rows for one ratio, then evaluates it at a fractional
 * position by blending the two nearest rows. The table is only read after it is built, and
 * sinc_interpolate applies one blended kernel to both channels.
 */
#include "resample-core/resample/sinc_interpolator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pcm-core/numeric.hpp"

namespace resample_core {

std::optional<SincTable> sinc_table_for_ratio(double ratio) {
  if (!std::isfinite(ratio) || !(ratio > 0.0)) return std::nullopt;
  std::optional<SincTable> table(std::in_place);
  // A ratio above 1 lowers the cutoff to match: ratio 2 gives 0.45, while 0.5 stays at 0.9.
  const double fc = 0.9 / std::max(ratio, 1.0);
  table->cutoff = fc;
  constexpr double pi = std::numbers::pi;
  for (std::size_t r = 0; r < kSincTableRows; ++r) {
    const double c = static_cast<double>(r) / 256.0;
    double row[kSincTableTaps];
    double sum = 0.0;
    for (std::size_t j = 0; j < kSincTableTaps; ++j) {
      const double x = static_cast<double>(j) - 15.0 - c;
      // At x = 0 the quotient would be 0 / 0; its limit there is fc.
      const double sinc = std::abs(x) < 0x1p-52 ? fc : std::sin(pi * x * fc) / (pi * x);
      const double w = 0.42 + 0.5 * std::cos(pi * x / 16.0) + 0.08 * std::cos(2.0 * pi * x / 16.0);
      row[j] = sinc * w;
      sum += row[j];
    }
    for (std::size_t j = 0; j < kSincTableTaps; ++j) {
      // Dividing by the row sum gives each row unit gain, so a constant signal keeps its level.
      table->rows[r][j] = static_cast<float>(row[j] / sum);
    }
  }
  return table;
}

std::array<float, kSincTableTaps> sinc_kernel(const SincTable& table, double fraction) noexcept {
  const double frac = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  const double a = frac * 256.0;
  // Capped at 255 so that row r + 1 exists: fraction 1.0 gives r = 255 and d = 1, which is exactly
  // row 256. Fraction 0.3 gives a = 76.8, so row 76 with d about 0.8.
  const std::size_t r = std::min<std::size_t>(pcm_core::saturate_cast<std::size_t>(std::floor(a)), 255);
  const auto d = static_cast<float>(a - static_cast<double>(r));
  const auto& lo = table.rows[r];
  const auto& hi = table.rows[r + 1];
  std::array<float, kSincTableTaps> k{};
  for (std::size_t j = 0; j < kSincTableTaps; ++j) k[j] = lo[j] + (hi[j] - lo[j]) * d;
  return k;
}

StereoSample sinc_interpolate(const SincTable& table, std::span<const float, kSincTableTaps> left,
                              std::span<const float, kSincTableTaps> right,
                              double fraction) noexcept {
  const std::array<float, kSincTableTaps> k = sinc_kernel(table, fraction);
  StereoSample out;
  for (std::size_t j = 0; j < kSincTableTaps; ++j) {
    out.left += k[j] * left[j];
    out.right += k[j] * right[j];
  }
  return out;
}

}  // namespace resample_core

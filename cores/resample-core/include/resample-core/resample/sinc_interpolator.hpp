// Streaming sinc interpolator: reads a signal at any fractional position through a fixed
// table of 32-tap windowed-sinc kernels.
//
// Row r of the table (r = 0..256) is the kernel for fractional offset r / 256: tap j
// weighs the sample at offset j - 15 (offsets -15..16 around the base frame) with
// sinc(m - c) x Blackman(m - c), sinc(x) = sin(pi x fc) / (pi x), each row divided by its
// own sum so every row has unit gain at 0 Hz. fc = 0.9 / max(ratio, 1), where ratio is
// how much faster than the signal the reader moves.
//
// Thread rules: a table is immutable once made and may be read by any number of threads;
// `sinc_interpolate` neither allocates nor locks (real-time safe).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace resample_core {

inline constexpr std::size_t kSincTableTaps = 32;
inline constexpr std::size_t kSincTableRows = 257;

struct SincTable {
  double cutoff = 0.0;  // fc, as a fraction of the signal's Nyquist frequency
  std::array<std::array<float, kSincTableTaps>, kSincTableRows> rows{};
};

// The table for a reader moving `ratio` times faster than the signal; none when the
// ratio is not finite or not positive. Computed in double, stored as float.
std::optional<SincTable> sinc_table_for_ratio(double ratio);

struct StereoSample {
  float left = 0.0f;
  float right = 0.0f;
};

// The signal at base frame + `fraction`, from the 32 samples at offsets -15..16 around the
// base frame of each side. A nonfinite fraction counts as 0; others are clamped to 0..1.
// With a = fraction x 256, r = min(floor(a), 255), d = a - r, the kernel is row r blended
// toward row r + 1 by d; the sums run in single precision.
// The kernel `sinc_interpolate` applies at `fraction` (same clamping and row blend), for a
// reader that takes many reads at one fraction.
std::array<float, kSincTableTaps> sinc_kernel(const SincTable& table, double fraction) noexcept;

StereoSample sinc_interpolate(const SincTable& table, std::span<const float, kSincTableTaps> left,
                              std::span<const float, kSincTableTaps> right,
                              double fraction) noexcept;

}  // namespace resample_core

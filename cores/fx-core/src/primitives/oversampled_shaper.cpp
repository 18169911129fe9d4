/*
 * Computes the windowed-sinc filter tables an oversampling channel needs and resets its running
 * state. Both table builders take their Kaiser window from bessel_i0, work in double and narrow
 * each tap to float at the end. oversampled_channel_new stores the tables forward and reversed;
 * oversampled_channel_clear leaves them alone and empties the rings.
 */
#include "fx-core/primitives/oversampled_shaper.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fx_core {

// Sums the power series, each term being the last one times (x / 2k)^2, and stops once a term
// falls below 1e-12 of the sum or after 23 terms.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double half = x / 2.0;
  for (int k = 1; k <= 23; ++k) {
    const double r = half / static_cast<double>(k);
    term *= r * r;
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

std::vector<float> kaiser_lowpass_taps(std::uint64_t first, std::uint64_t end, float centre,
                                       float window_norm) {
  std::vector<float> taps;
  if (end <= first) return taps;
  taps.reserve(static_cast<std::size_t>(end - first));
  const double c = static_cast<double>(centre);
  for (std::uint64_t i = first; i < end; ++i) {
    const double e = static_cast<double>(i) - c;
    // At the centre the quotient is 0 / 0, so its limit 0.435 is used.
    const double sinc = e == 0.0 ? 0.435 : std::sin(0.435 * std::numbers::pi * e) / (std::numbers::pi * e);
    const double u = c == 0.0 ? 0.0 : e / c;
    const double window = bessel_i0(7.0 * std::sqrt(std::max(1.0 - u * u, 0.0))) /
                          static_cast<double>(window_norm);
    taps.push_back(static_cast<float>(sinc * window));
  }
  return taps;
}

std::array<float, kHalfbandTaps> halfband_taps() {
  std::array<float, kHalfbandTaps> taps{};
  const double norm = bessel_i0(8.0);
  for (std::size_t j = 0; j < kHalfbandTaps; ++j) {
    // Twice an index less 23 is odd, so d is never zero and the sinc needs no special case.
    const double d = 2.0 * static_cast<double>(j) - 23.0;
    const double u = d / 23.0;
    const double sinc = std::sin(d * std::numbers::pi / 2.0) / (d * std::numbers::pi);
    taps[j] = static_cast<float>(sinc * bessel_i0(8.0 * std::sqrt(std::max(1.0 - u * u, 0.0))) / norm);
  }
  return taps;
}

OversampledShaperChannel oversampled_channel_new(std::uint32_t stages) {
  OversampledShaperChannel c;
  c.lowpass_taps = kaiser_lowpass_taps(0, kDecimationTaps, 39.0F, static_cast<float>(bessel_i0(7.0)));
  c.halfband_taps = halfband_taps();
  for (std::size_t j = 1; j < kHalfbandTaps; ++j) c.halfband_reversed[j] = c.halfband_taps[kHalfbandTaps - j];
  for (std::size_t j = 2; j < kHalfbandTaps; ++j) c.halfband_reversed_skip2[j] = c.halfband_taps[25 - j];
  c.halfband_first = c.halfband_taps[0];
  c.halfband_second = c.halfband_taps[1];
  // Index 3 takes tap 78 and index 4 tap 77; slots 0 to 2 are not written here.
  for (std::size_t j = 3; j < kDecimationTapsPadded; ++j) c.lowpass_reversed[j] = c.lowpass_taps[81 - j];
  c.lowpass_first = c.lowpass_taps[0];
  c.lowpass_second = c.lowpass_taps[1];
  c.stages = stages;
  return c;
}

OversampledShaperChannel saturation_channel_new() { return oversampled_channel_new(2); }

void oversampled_channel_clear(OversampledShaperChannel& channel) noexcept {
  channel.half_rate_ring.clear();
  channel.stage_a.clear();
  channel.stage_b.clear();
  channel.decimation_even.clear();
  channel.decimation_odd.clear();
}

}  // namespace fx_core

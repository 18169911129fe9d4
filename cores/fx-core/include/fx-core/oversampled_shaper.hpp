// The four-times oversampling chain of the waveshaping units (saturation, harmonic drive).
//
// One channel upsamples each input twice by two through a Kaiser half-band interpolator
// (24 taps, shared by both stages), shapes the four samples with the caller's curve,
// decimates by two with the 47-tap half-band (odd taps zero but the centre) and then by two
// again with a 79-tap Kaiser low-pass at 0.435 of the base rate. The chain delays by about
// 42 base samples, which the units match with their dry delay.
//
// Threads: a channel belongs to one unit; the step neither allocates nor waits. The taps are
// computed once at construction.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fx_core {

inline constexpr std::size_t kHalfbandTaps = 24;
inline constexpr std::size_t kDecimationTaps = 79;
inline constexpr std::uint64_t kShaperDryDelay = 42;

// A ring kept twice over (each sample written at i and i + N) so every window reads as one
// contiguous run.
template <std::size_t N>
struct MirroredRing {
  std::array<float, 2 * N> samples{};
  std::uint32_t index = 0;  // slot of the newest sample, 0..N-1

  void push(float x) noexcept {
    index = (index + 1) & static_cast<std::uint32_t>(N - 1);
    samples[index] = x;
    samples[index + N] = x;
  }
  // Newest sample first: newest()[-k] is the sample written k pushes before the newest.
  const float* newest() const noexcept { return samples.data() + index + N; }
  void clear() noexcept {
    samples.fill(0.0F);
    index = 0;
  }
};

struct OversampledShaperChannel {
  std::vector<float> lowpass_taps;  // 79
  MirroredRing<128> half_rate_ring;
  std::array<float, kHalfbandTaps> halfband_taps{};
  MirroredRing<32> stage_a;
  MirroredRing<32> stage_b;
  MirroredRing<64> decimation_ring;
  std::uint32_t stages = 2;
};

// Modified Bessel function I0 (series to 1e-12 of the sum or 23 terms).
double bessel_i0(double x);

// One tap per index first .. end - 1: sin(0.435 pi e) / (pi e) (0.435 at e = 0), e = i - centre,
// windowed by I0(7 sqrt(1 - (e / centre)^2)) / window_norm.
std::vector<float> kaiser_lowpass_taps(std::uint64_t first, std::uint64_t end, float centre,
                                       float window_norm);

std::array<float, kHalfbandTaps> halfband_taps();

OversampledShaperChannel oversampled_channel_new(std::uint32_t stages);
OversampledShaperChannel saturation_channel_new();

// Zeroes every ring and index; taps stay.
void oversampled_channel_clear(OversampledShaperChannel& channel) noexcept;

struct InterpolatedPair {
  float first = 0.0F;   // between x[n-12] and x[n-11]
  float second = 0.0F;  // x[n-11]
};

inline InterpolatedPair halfband_interpolate(MirroredRing<32>& stage,
                                             const std::array<float, kHalfbandTaps>& taps,
                                             float x) noexcept {
  stage.push(x);
  const float* s = stage.newest();
  float sum = 0.0F;
  for (std::size_t k = 0; k < kHalfbandTaps; ++k) sum += taps[k] * s[-static_cast<std::ptrdiff_t>(k)];
  return {2.0F * sum, s[-11]};
}

inline float halfband_decimate(const MirroredRing<64>& ring,
                               const std::array<float, kHalfbandTaps>& taps) noexcept {
  const float* s = ring.newest();
  float sum = 0.5F * s[-23];
  for (std::size_t k = 0; k < kHalfbandTaps; ++k) sum += taps[k] * s[-2 * static_cast<std::ptrdiff_t>(k)];
  return sum;
}

// One input sample through the chain; `shape` maps each four-times sample.
template <class Shape>
[[gnu::always_inline]] inline float oversampled_step(OversampledShaperChannel& c, float x,
                                                     Shape&& shape) noexcept {
  const InterpolatedPair a = halfband_interpolate(c.stage_a, c.halfband_taps, x);
  const InterpolatedPair b01 = halfband_interpolate(c.stage_b, c.halfband_taps, a.first);
  const InterpolatedPair b23 = halfband_interpolate(c.stage_b, c.halfband_taps, a.second);
  c.decimation_ring.push(shape(b01.first));
  const float c0 = halfband_decimate(c.decimation_ring, c.halfband_taps);
  c.decimation_ring.push(shape(b01.second));
  c.decimation_ring.push(shape(b23.first));
  const float c1 = halfband_decimate(c.decimation_ring, c.halfband_taps);
  c.decimation_ring.push(shape(b23.second));
  c.half_rate_ring.push(c0);
  c.half_rate_ring.push(c1);
  const float* r = c.half_rate_ring.newest();
  const float* h = c.lowpass_taps.data();
  float y = 0.0F;
  for (std::size_t k = 0; k < kDecimationTaps; ++k) y += h[k] * r[-static_cast<std::ptrdiff_t>(k)];
  return y;
}

}  // namespace fx_core

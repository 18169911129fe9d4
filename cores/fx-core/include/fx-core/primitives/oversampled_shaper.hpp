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
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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
  // Two pushes in one: the same slots and index as push(a) then push(b).
  void push_two(float a, float b) noexcept {
    const std::uint32_t first = (index + 1) & static_cast<std::uint32_t>(N - 1);
    index = (index + 2) & static_cast<std::uint32_t>(N - 1);
    samples[first] = a;
    samples[first + N] = a;
    samples[index] = b;
    samples[index + N] = b;
  }
  // `count` pushes in one, oldest first: the same slots and index as pushing each in turn.
  // Only the last N can still be read, so only they are written.
  void push_run(const float* xs, std::size_t count) noexcept {
    const std::size_t keep = count < N ? count : N;
    const auto mask = static_cast<std::uint32_t>(N - 1);
    std::uint32_t slot = (index + static_cast<std::uint32_t>(count - keep) + 1) & mask;
    const float* x = xs + (count - keep);
    for (std::size_t j = 0; j < keep; ++j) {
      samples[slot] = x[j];
      samples[slot + N] = x[j];
      slot = (slot + 1) & mask;
    }
    index = (index + static_cast<std::uint32_t>(count)) & mask;
  }
  // Newest sample first: newest()[-k] is the sample written k pushes before the newest.
  const float* newest() const noexcept { return samples.data() + index + N; }
  void clear() noexcept {
    samples.fill(0.0F);
    index = 0;
  }
};

// Four f32 lanes (SSE on x86-64); the dot products below keep two such accumulators.
using F32x4 = float __attribute__((vector_size(16)));

inline F32x4 load_f32x4(const float* p) noexcept {
  F32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline F32x4 sqrt_f32x4(F32x4 v) noexcept {
#if defined(__SSE__)
  return _mm_sqrt_ps(v);
#else
  for (int i = 0; i < 4; ++i) v[i] = std::sqrt(v[i]);
  return v;
#endif
}

inline F32x4 clamp_unit_f32x4(F32x4 v) noexcept {
  const F32x4 one = {1.0F, 1.0F, 1.0F, 1.0F};
  v = v > one ? one : v;
  return v < -one ? -one : v;
}

// Eight f32 lanes: one AVX register, or two SSE ones in a build without AVX.
using F32x8 = float __attribute__((vector_size(32)));

// Sum of taps[j] x data[j] for j < N (N a multiple of 8). Lanes 0-3 of the accumulator sum
// the first four of every eight products and lanes 4-7 the last four; the halves are then
// added and reduced pairwise. The order is the same with or without AVX.
template <std::size_t N>
[[gnu::always_inline]] inline float dot_f32(const float* taps, const float* data) noexcept {
  static_assert(N % 8 == 0);
  F32x8 acc = {0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
#pragma GCC unroll 10
  for (std::size_t k = 0; k < N; k += 8) {
    F32x8 t;
    F32x8 d;
    std::memcpy(&t, taps + k, sizeof t);
    std::memcpy(&d, data + k, sizeof d);
    acc += t * d;
  }
  const F32x4 s = __builtin_shufflevector(acc, acc, 0, 1, 2, 3) +
                  __builtin_shufflevector(acc, acc, 4, 5, 6, 7);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// `dot_f32` of two channels at once: each result is summed exactly as `dot_f32` sums it, the
// final reductions of both share their shuffles.
template <std::size_t N>
[[gnu::always_inline]] inline std::pair<float, float> dot_f32_pair(const float* taps_l, const float* data_l,
                                                                   const float* taps_r,
                                                                   const float* data_r) noexcept {
  static_assert(N % 8 == 0);
  F32x8 acc_l = {0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
  F32x8 acc_r = acc_l;
#pragma GCC unroll 10
  for (std::size_t k = 0; k < N; k += 8) {
    F32x8 t;
    F32x8 d;
    std::memcpy(&t, taps_l + k, sizeof t);
    std::memcpy(&d, data_l + k, sizeof d);
    acc_l += t * d;
    std::memcpy(&t, taps_r + k, sizeof t);
    std::memcpy(&d, data_r + k, sizeof d);
    acc_r += t * d;
  }
  // s = low half + high half per channel: left in lanes 0-3, right in 4-7.
  const F32x8 s = __builtin_shufflevector(acc_l, acc_r, 0, 1, 2, 3, 8, 9, 10, 11) +
                  __builtin_shufflevector(acc_l, acc_r, 4, 5, 6, 7, 12, 13, 14, 15);
  // (s0 + s1) and (s2 + s3) per channel, then their sum.
  const F32x4 pairs = __builtin_shufflevector(s, s, 0, 2, 4, 6) + __builtin_shufflevector(s, s, 1, 3, 5, 7);
  using F32x2 = float __attribute__((vector_size(8)));
  const F32x2 sums = __builtin_shufflevector(pairs, pairs, 0, 2) + __builtin_shufflevector(pairs, pairs, 1, 3);
  return {sums[0], sums[1]};
}

inline constexpr std::size_t kDecimationTapsPadded = 80;

struct OversampledShaperChannel {
  std::vector<float> lowpass_taps;  // 79, in filter order
  // The taps again, reversed over the samples before the newest (so the vector loads never
  // touch a sample stored in the same step): [j] = tap 81 - j (0 past the last tap), and
  // [j] = tap 24 - j ([0] = 0) for the half-bands.
  std::array<float, kDecimationTapsPadded> lowpass_reversed{};
  MirroredRing<128> half_rate_ring;
  std::array<float, kHalfbandTaps> halfband_taps{};
  std::array<float, kHalfbandTaps> halfband_reversed{};
  std::array<float, kHalfbandTaps> halfband_reversed_skip2{};  // [j] = tap 25 - j ([0], [1] = 0)
  float halfband_first = 0.0F;   // tap 0
  float halfband_second = 0.0F;  // tap 1
  float lowpass_first = 0.0F;   // taps 0 and 1
  float lowpass_second = 0.0F;
  MirroredRing<32> stage_a;
  MirroredRing<32> stage_b;
  // The 64-sample decimation ring at four times the rate, split by parity: the shaped
  // samples the decimator is centred on (first and third of each input) and the others.
  MirroredRing<32> decimation_even;
  MirroredRing<32> decimation_odd;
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

// Two outputs per input: 2 x sum h_k x[n-k], then x[n-11].
inline InterpolatedPair halfband_interpolate(MirroredRing<32>& stage,
                                             const std::array<float, kHalfbandTaps>& older_taps,
                                             float first_tap, float x) noexcept {
  stage.push(x);
  const float* s = stage.newest();
  return {2.0F * (first_tap * x + dot_f32<kHalfbandTaps>(older_taps.data(), s - 24)), s[-11]};
}

// The same for the second of two inputs pushed in one step (`previous` the first).
inline InterpolatedPair halfband_interpolate_second(MirroredRing<32>& stage, const OversampledShaperChannel& c,
                                                    float previous, float x) noexcept {
  stage.push(x);
  const float* s = stage.newest();
  return {2.0F * (c.halfband_first * x + c.halfband_second * previous +
                  dot_f32<kHalfbandTaps>(c.halfband_reversed_skip2.data(), s - 25)),
          s[-11]};
}

// 0.5 x[n-23] + sum h_k x[n-2k], x[n] the newest shaped sample (in the even ring).
inline float halfband_decimate(const OversampledShaperChannel& c, float newest) noexcept {
  return 0.5F * c.decimation_odd.newest()[-11] + c.halfband_first * newest +
         dot_f32<kHalfbandTaps>(c.halfband_reversed.data(), c.decimation_even.newest() - 24);
}
inline float halfband_decimate_second(const OversampledShaperChannel& c, float previous, float newest) noexcept {
  return 0.5F * c.decimation_odd.newest()[-11] + c.halfband_first * newest + c.halfband_second * previous +
         dot_f32<kHalfbandTaps>(c.halfband_reversed_skip2.data(), c.decimation_even.newest() - 25);
}

// One input sample through the chain; `shape` maps four four-times samples at once.
template <class Shape>
[[gnu::always_inline]] inline float oversampled_step(OversampledShaperChannel& c, float x,
                                                     Shape&& shape) noexcept {
  const InterpolatedPair a = halfband_interpolate(c.stage_a, c.halfband_reversed, c.halfband_first, x);
  const InterpolatedPair b01 = halfband_interpolate(c.stage_b, c.halfband_reversed, c.halfband_first, a.first);
  const InterpolatedPair b23 = halfband_interpolate_second(c.stage_b, c, a.first, a.second);
  const F32x4 shaped = shape(F32x4{b01.first, b01.second, b23.first, b23.second});
  c.decimation_even.push(shaped[0]);
  const float c0 = halfband_decimate(c, shaped[0]);
  c.decimation_odd.push(shaped[1]);
  c.decimation_even.push(shaped[2]);
  const float c1 = halfband_decimate_second(c, shaped[0], shaped[2]);
  c.decimation_odd.push(shaped[3]);
  c.half_rate_ring.push(c0);
  c.half_rate_ring.push(c1);
  return c.lowpass_first * c1 + c.lowpass_second * c0 +
         dot_f32<kDecimationTapsPadded>(c.lowpass_reversed.data(), c.half_rate_ring.newest() - 81);
}

// Both channels of a frame in one step, interleaved so their dependency chains overlap;
// each result equals `oversampled_step` of its channel (the same sums in the same order).
template <class Shape>
[[gnu::always_inline]] inline std::pair<float, float> oversampled_step_stereo(
    OversampledShaperChannel& l, OversampledShaperChannel& r, float xl, float xr, Shape&& shape) noexcept {
  // First stage: `halfband_interpolate` of each input.
  l.stage_a.push(xl);
  r.stage_a.push(xr);
  const float* al_s = l.stage_a.newest();
  const float* ar_s = r.stage_a.newest();
  const auto [al_dot, ar_dot] = dot_f32_pair<kHalfbandTaps>(l.halfband_reversed.data(), al_s - 24,
                                                            r.halfband_reversed.data(), ar_s - 24);
  const InterpolatedPair al{2.0F * (l.halfband_first * xl + al_dot), al_s[-11]};
  const InterpolatedPair ar{2.0F * (r.halfband_first * xr + ar_dot), ar_s[-11]};
  // Second stage: `halfband_interpolate` of the first output, then
  // `halfband_interpolate_second` of the second; both pushed at once, the first read one
  // sample back (a window reaches at most 25 back, well within the mirrored copy).
  l.stage_b.push_two(al.first, al.second);
  r.stage_b.push_two(ar.first, ar.second);
  const float* bl_s = l.stage_b.newest() - 1;
  const float* br_s = r.stage_b.newest() - 1;
  const auto [bl01_dot, br01_dot] = dot_f32_pair<kHalfbandTaps>(l.halfband_reversed.data(), bl_s - 24,
                                                                r.halfband_reversed.data(), br_s - 24);
  const InterpolatedPair bl01{2.0F * (l.halfband_first * al.first + bl01_dot), bl_s[-11]};
  const InterpolatedPair br01{2.0F * (r.halfband_first * ar.first + br01_dot), br_s[-11]};
  ++bl_s;
  ++br_s;
  const auto [bl23_dot, br23_dot] = dot_f32_pair<kHalfbandTaps>(
      l.halfband_reversed_skip2.data(), bl_s - 25, r.halfband_reversed_skip2.data(), br_s - 25);
  const InterpolatedPair bl23{
      2.0F * (l.halfband_first * al.second + l.halfband_second * al.first + bl23_dot), bl_s[-11]};
  const InterpolatedPair br23{
      2.0F * (r.halfband_first * ar.second + r.halfband_second * ar.first + br23_dot), br_s[-11]};
  const F32x4 sl = shape(F32x4{bl01.first, bl01.second, bl23.first, bl23.second});
  const F32x4 sr = shape(F32x4{br01.first, br01.second, br23.first, br23.second});
  // Decimation: `halfband_decimate`, then `halfband_decimate_second`, with each ring's two
  // pushes made at once and the reads placed where the single pushes left them.
  const float odd_l0 = l.decimation_odd.newest()[-11];
  const float odd_r0 = r.decimation_odd.newest()[-11];
  l.decimation_even.push_two(sl[0], sl[2]);
  r.decimation_even.push_two(sr[0], sr[2]);
  l.decimation_odd.push_two(sl[1], sl[3]);
  r.decimation_odd.push_two(sr[1], sr[3]);
  const float* even_l = l.decimation_even.newest();
  const float* even_r = r.decimation_even.newest();
  const auto [cl0_dot, cr0_dot] = dot_f32_pair<kHalfbandTaps>(
      l.halfband_reversed.data(), even_l - 25, r.halfband_reversed.data(), even_r - 25);
  const float cl0 = 0.5F * odd_l0 + l.halfband_first * sl[0] + cl0_dot;
  const float cr0 = 0.5F * odd_r0 + r.halfband_first * sr[0] + cr0_dot;
  const auto [cl1_dot, cr1_dot] = dot_f32_pair<kHalfbandTaps>(
      l.halfband_reversed_skip2.data(), even_l - 25, r.halfband_reversed_skip2.data(), even_r - 25);
  const float cl1 =
      0.5F * l.decimation_odd.newest()[-12] + l.halfband_first * sl[2] + l.halfband_second * sl[0] + cl1_dot;
  const float cr1 =
      0.5F * r.decimation_odd.newest()[-12] + r.halfband_first * sr[2] + r.halfband_second * sr[0] + cr1_dot;
  l.half_rate_ring.push_two(cl0, cl1);
  r.half_rate_ring.push_two(cr0, cr1);
  const auto [low_l, low_r] = dot_f32_pair<kDecimationTapsPadded>(
      l.lowpass_reversed.data(), l.half_rate_ring.newest() - 81, r.lowpass_reversed.data(),
      r.half_rate_ring.newest() - 81);
  return {l.lowpass_first * cl1 + l.lowpass_second * cl0 + low_l,
          r.lowpass_first * cr1 + r.lowpass_second * cr0 + low_r};
}

}  // namespace fx_core

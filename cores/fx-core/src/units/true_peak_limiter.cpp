#include "fx-core/units/true_peak_limiter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

constexpr float kCeilingMargin = 0.980785251F;

using Lanes = float __attribute__((vector_size(32)));

// Over a run of ring frames (x - xw L, x - xw R, xw L, xw R), per phase: the sum of each of
// the four values times the row, in `out` as four groups of eight phases. Both versions add
// each lane in frame order with separate multiplies and adds (no fused multiply-add), so
// they give identical sums.
void dot_run_portable(const float* frames, const float* rows, std::size_t count, float* out) {
  Lanes a{}, b{}, c{}, d{};
  for (std::size_t i = 0; i < count; ++i) {
    Lanes r;
    std::memcpy(&r, rows + 8 * i, sizeof r);
    const float* f = frames + 4 * i;
    a += f[0] * r;
    b += f[1] * r;
    c += f[2] * r;
    d += f[3] * r;
  }
  std::memcpy(out, &a, sizeof a);
  std::memcpy(out + 8, &b, sizeof b);
  std::memcpy(out + 16, &c, sizeof c);
  std::memcpy(out + 24, &d, sizeof d);
}

#if defined(__x86_64__)
// The same with broadcasts straight from memory, which the portable form leaves to the
// shuffle unit.
__attribute__((target("avx2"))) void dot_run_avx2(const float* frames, const float* rows,
                                                  std::size_t count, float* out) {
  __m256 a = _mm256_setzero_ps();
  __m256 b = _mm256_setzero_ps();
  __m256 c = _mm256_setzero_ps();
  __m256 d = _mm256_setzero_ps();
  for (std::size_t i = 0; i < count; ++i) {
    const __m256 r = _mm256_loadu_ps(rows + 8 * i);
    const float* f = frames + 4 * i;
    a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_broadcast_ss(f), r));
    b = _mm256_add_ps(b, _mm256_mul_ps(_mm256_broadcast_ss(f + 1), r));
    c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_broadcast_ss(f + 2), r));
    d = _mm256_add_ps(d, _mm256_mul_ps(_mm256_broadcast_ss(f + 3), r));
  }
  _mm256_storeu_ps(out, a);
  _mm256_storeu_ps(out + 8, b);
  _mm256_storeu_ps(out + 16, c);
  _mm256_storeu_ps(out + 24, d);
}
#endif

// Both runs of a window, interleaved while both last: two independent groups of four sums
// keep the adders busy where one group waits on its own previous add.
void window_dot_portable(const float* frames, const float* rows, std::size_t n, float* old_out,
                         float* new_out) {
  Lanes a{}, b{}, c{}, d{};
  Lanes e{}, f{}, g{}, h{};
  const std::size_t fresh = kReconstructionTaps - n;
  const std::size_t both = std::min(n, fresh);
  const float* nf = frames + 4 * n;
  const float* nr = rows + 8 * n;
  for (std::size_t i = 0; i < both; ++i) {
    Lanes r, s;
    std::memcpy(&r, rows + 8 * i, sizeof r);
    std::memcpy(&s, nr + 8 * i, sizeof s);
    const float* x = frames + 4 * i;
    const float* y = nf + 4 * i;
    a += x[0] * r;
    e += y[0] * s;
    b += x[1] * r;
    f += y[1] * s;
    c += x[2] * r;
    g += y[2] * s;
    d += x[3] * r;
    h += y[3] * s;
  }
  // Past the shorter run the longer one alternates its frames between its sums and a second
  // set, added in at the end, so that its adds do not wait on each other.
  const auto tail = [](const float* x, const float* rw, std::size_t from, std::size_t to,
                       Lanes& s0, Lanes& s1, Lanes& s2, Lanes& s3) {
    Lanes t0{}, t1{}, t2{}, t3{};
    std::size_t i = from;
    for (; i + 1 < to; i += 2) {
      Lanes r, q;
      std::memcpy(&r, rw + 8 * i, sizeof r);
      std::memcpy(&q, rw + 8 * i + 8, sizeof q);
      const float* u = x + 4 * i;
      s0 += u[0] * r;
      t0 += u[4] * q;
      s1 += u[1] * r;
      t1 += u[5] * q;
      s2 += u[2] * r;
      t2 += u[6] * q;
      s3 += u[3] * r;
      t3 += u[7] * q;
    }
    if (i < to) {
      Lanes r;
      std::memcpy(&r, rw + 8 * i, sizeof r);
      const float* u = x + 4 * i;
      s0 += u[0] * r;
      s1 += u[1] * r;
      s2 += u[2] * r;
      s3 += u[3] * r;
    }
    if (to - from >= 2) {
      s0 += t0;
      s1 += t1;
      s2 += t2;
      s3 += t3;
    }
  };
  tail(frames, rows, both, n, a, b, c, d);
  tail(nf, nr, both, fresh, e, f, g, h);
  std::memcpy(old_out, &a, sizeof a);
  std::memcpy(old_out + 8, &b, sizeof b);
  std::memcpy(old_out + 16, &c, sizeof c);
  std::memcpy(old_out + 24, &d, sizeof d);
  std::memcpy(new_out, &e, sizeof e);
  std::memcpy(new_out + 8, &f, sizeof f);
  std::memcpy(new_out + 16, &g, sizeof g);
  std::memcpy(new_out + 24, &h, sizeof h);
}

// Per channel and phase P (old x - xw), Q (old xw + new x - xw) and R (new xw): the largest
// |P| + |Q| + |R| (not-a-number bounds ignored) and whether any of them is non-zero.
PeakEstimate estimate_of_sums(const float* old_sums, const float* new_sums) {
  // Four phases at a time; each bound is the same sum as one phase's, and the largest
  // bound and the flags do not depend on the order they are gathered in.
  using F4 = float __attribute__((vector_size(16)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  const auto load = [](const float* f) {
    F4 v;
    std::memcpy(&v, f, sizeof v);
    return v;
  };
  const auto magnitude = [](F4 v) { return std::bit_cast<F4>(std::bit_cast<I4>(v) & 0x7fffffff); };
  const F4 zero{};
  I4 any_p{}, any_q{}, any_r{};
  float peak[2] = {0.0F, 0.0F};
  for (int c = 0; c < 2; ++c) {
    F4 largest{};
    for (std::size_t k = 0; k < 8; k += 4) {
      const F4 p = load(old_sums + 8 * c + k);
      const F4 q = load(old_sums + 16 + 8 * c + k) + load(new_sums + 8 * c + k);
      const F4 r = load(new_sums + 16 + 8 * c + k);
      any_p |= p != zero;
      any_q |= q != zero;
      any_r |= r != zero;
      const F4 bound = magnitude(p) + magnitude(q) + magnitude(r);
      largest = bound > largest ? bound : largest;
    }
    for (int lane = 0; lane < 4; ++lane) {
      if (largest[lane] > peak[c]) peak[c] = largest[lane];
    }
  }
  const auto any = [](I4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; };
  PeakEstimate e;
  e.previous = any(any_p);
  e.current = any(any_q);
  e.next = any(any_r);
  e.peak_left = peak[0];
  e.peak_right = peak[1];
  return e;
}

PeakEstimate window_estimate_portable(const float* frames, const float* rows, std::size_t n) {
  alignas(32) float old_sums[32];
  alignas(32) float new_sums[32];
  window_dot_portable(frames, rows, n, old_sums, new_sums);
  return estimate_of_sums(old_sums, new_sums);
}

#if defined(__x86_64__)
// Frames from..to-1 of a run into s0..s3, alternating with a second set added at the end.
__attribute__((target("avx2"), always_inline)) inline void tail_x86(
    const float* x, const float* rw, std::size_t from, std::size_t to, __m256& s0, __m256& s1,
    __m256& s2, __m256& s3) {
  __m256 t0 = _mm256_setzero_ps(), t1 = t0, t2 = t0, t3 = t0;
  std::size_t i = from;
  for (; i + 1 < to; i += 2) {
    const __m256 r = _mm256_loadu_ps(rw + 8 * i);
    const __m256 q = _mm256_loadu_ps(rw + 8 * i + 8);
    const float* u = x + 4 * i;
    s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_broadcast_ss(u), r));
    t0 = _mm256_add_ps(t0, _mm256_mul_ps(_mm256_broadcast_ss(u + 4), q));
    s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_broadcast_ss(u + 1), r));
    t1 = _mm256_add_ps(t1, _mm256_mul_ps(_mm256_broadcast_ss(u + 5), q));
    s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_broadcast_ss(u + 2), r));
    t2 = _mm256_add_ps(t2, _mm256_mul_ps(_mm256_broadcast_ss(u + 6), q));
    s3 = _mm256_add_ps(s3, _mm256_mul_ps(_mm256_broadcast_ss(u + 3), r));
    t3 = _mm256_add_ps(t3, _mm256_mul_ps(_mm256_broadcast_ss(u + 7), q));
  }
  if (i < to) {
    const __m256 r = _mm256_loadu_ps(rw + 8 * i);
    const float* u = x + 4 * i;
    s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_broadcast_ss(u), r));
    s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_broadcast_ss(u + 1), r));
    s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_broadcast_ss(u + 2), r));
    s3 = _mm256_add_ps(s3, _mm256_mul_ps(_mm256_broadcast_ss(u + 3), r));
  }
  if (to - from >= 2) {
    s0 = _mm256_add_ps(s0, t0);
    s1 = _mm256_add_ps(s1, t1);
    s2 = _mm256_add_ps(s2, t2);
    s3 = _mm256_add_ps(s3, t3);
  }
}

// The same sums kept in registers, and the bounds taken from them there. Inlined into each
// target below: with AVX-512 the broadcasts fold into the multiplies (one instruction
// fewer per product, the same arithmetic).
__attribute__((target("avx2"), always_inline)) inline PeakEstimate window_estimate_x86(
    const float* frames, const float* rows, std::size_t n) {
  __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
  __m256 e = a, f = a, g = a, h = a;
  const std::size_t fresh = kReconstructionTaps - n;
  const std::size_t both = std::min(n, fresh);
  const float* nf = frames + 4 * n;
  const float* nr = rows + 8 * n;
  for (std::size_t i = 0; i < both; ++i) {
    const __m256 r = _mm256_loadu_ps(rows + 8 * i);
    const __m256 s = _mm256_loadu_ps(nr + 8 * i);
    const float* x = frames + 4 * i;
    const float* y = nf + 4 * i;
    a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_broadcast_ss(x), r));
    e = _mm256_add_ps(e, _mm256_mul_ps(_mm256_broadcast_ss(y), s));
    b = _mm256_add_ps(b, _mm256_mul_ps(_mm256_broadcast_ss(x + 1), r));
    f = _mm256_add_ps(f, _mm256_mul_ps(_mm256_broadcast_ss(y + 1), s));
    c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_broadcast_ss(x + 2), r));
    g = _mm256_add_ps(g, _mm256_mul_ps(_mm256_broadcast_ss(y + 2), s));
    d = _mm256_add_ps(d, _mm256_mul_ps(_mm256_broadcast_ss(x + 3), r));
    h = _mm256_add_ps(h, _mm256_mul_ps(_mm256_broadcast_ss(y + 3), s));
  }
  // The longer run's rest alternates between two sets of sums, as in the portable form.

  tail_x86(frames, rows, both, n, a, b, c, d);
  tail_x86(nf, nr, both, fresh, e, f, g, h);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  // Channels: P = a | b, Q = c + e | d + f, R = g | h.
  const __m256 p[2] = {a, b};
  const __m256 q[2] = {_mm256_add_ps(c, e), _mm256_add_ps(d, f)};
  const __m256 r[2] = {g, h};
  int any_p = 0, any_q = 0, any_r = 0;
  float peak[2];
  for (int ch = 0; ch < 2; ++ch) {
    any_p |= _mm256_movemask_ps(_mm256_cmp_ps(p[ch], zero, _CMP_NEQ_UQ));
    any_q |= _mm256_movemask_ps(_mm256_cmp_ps(q[ch], zero, _CMP_NEQ_UQ));
    any_r |= _mm256_movemask_ps(_mm256_cmp_ps(r[ch], zero, _CMP_NEQ_UQ));
    const __m256 bound = _mm256_add_ps(
        _mm256_add_ps(_mm256_and_ps(p[ch], sign), _mm256_and_ps(q[ch], sign)),
        _mm256_and_ps(r[ch], sign));
    // max(bound, 0) keeps 0 for a not-a-number bound, as the portable comparison does; the
    // rest are ordered non-negative values, whose largest does not depend on the order.
    __m256 m = _mm256_max_ps(bound, zero);
    __m128 x = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    x = _mm_max_ps(x, _mm_movehl_ps(x, x));
    x = _mm_max_ss(x, _mm_shuffle_ps(x, x, 1));
    peak[ch] = _mm_cvtss_f32(x);
  }
  PeakEstimate est;
  est.previous = any_p != 0;
  est.current = any_q != 0;
  est.next = any_r != 0;
  est.peak_left = peak[0];
  est.peak_right = peak[1];
  return est;
}

__attribute__((target("avx2"))) PeakEstimate window_estimate_avx2(const float* frames,
                                                                  const float* rows,
                                                                  std::size_t n) {
  return window_estimate_x86(frames, rows, n);
}

__attribute__((target("avx2,avx512f,avx512vl"))) PeakEstimate window_estimate_avx512(
    const float* frames, const float* rows, std::size_t n) {
  return window_estimate_x86(frames, rows, n);
}
#endif

using DotRun = void (*)(const float*, const float*, std::size_t, float*);
using WindowEstimate = PeakEstimate (*)(const float*, const float*, std::size_t);

WindowEstimate choose_window_estimate() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
    return window_estimate_avx512;
  }
  if (__builtin_cpu_supports("avx2")) return window_estimate_avx2;
#endif
  return window_estimate_portable;
}

DotRun choose_dot_run() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return dot_run_avx2;
#endif
  return dot_run_portable;
}

ReconstructionTable build_table() {
  ReconstructionTable table;
  table.rows[64][0] = 1.0F;
  for (std::size_t k = 1; k < 8; ++k) {
    double c[kReconstructionTaps];
    double sum = 0.0;
    for (std::size_t n = 0; n < kReconstructionTaps; ++n) {
      const double t = (static_cast<double>(n) - 64.0) + static_cast<double>(k) / 8.0;
      const double h = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      const double u = (static_cast<double>(n) - 64.0) / 64.0;
      const double w = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
      c[n] = h * w;
      sum += c[n];
    }
    for (std::size_t n = 0; n < kReconstructionTaps; ++n) {
      table.rows[n][k] = static_cast<float>(c[n] / sum);
    }
  }
  double largest = 0.0;
  for (std::size_t k = 0; k < 8; ++k) {
    double row_sum = 0.0;
    for (std::size_t n = 0; n < kReconstructionTaps; ++n) {
      row_sum += std::fabs(static_cast<double>(table.rows[n][k]));
    }
    largest = std::max(largest, row_sum);
  }
  // Float sums may round above the exact bound; the margin covers that with room to spare.
  table.row_sum_margin = largest * 1.001;
  table.dot = choose_dot_run();
  table.estimate = choose_window_estimate();
  return table;
}

float true_peak_limiter_sanitized(float value, float fallback, float lo, float hi) {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : fallback;
}

float linear_ceiling(float ceiling_db) {
  return pcm_core::db_to_gain(ceiling_db) * kCeilingMargin;
}

float nan_min(float slot, float g) { return std::isnan(slot) ? g : std::min(slot, g); }

void clear_lines(TruePeakLimiter& l) {
  l.ring.fill({});
  l.delay.fill({});
  l.ring_position = 0;
  l.ring_loud = 0;
  for (auto& slot : l.slots) slot = {1.0F, 1.0F, 1.0F, 1.0F};
  l.counter = 0;
  l.hot_until = 0;
  for (int c = 0; c < 2; ++c) {
    l.previous_gain[c] = 1.0F;
    l.hold_counter[c] = 0;
    l.release_depth[c] = 0.0F;
  }
}

// The block-gain step of one channel for required gain t.
float next_block_gain(TruePeakLimiter& l, int c, float t) {
  const LimiterSettings& s = l.settings;
  const float q = l.previous_gain[c];
  l.release_depth[c] =
      flushed(l.release_depth[c] + l.depth_coefficient * ((1.0F - t) - l.release_depth[c]));
  if (q > t) {
    l.hold_counter[c] = pcm_core::saturate_cast<std::uint32_t>(std::ceil(s.hold_ms / l.block_ms));
    return t;
  }
  if (l.hold_counter[c] != 0) {
    --l.hold_counter[c];
    return q;
  }
  if (t - q < 1e-6F) return t;
  const float tau = s.release_ms * (1.0F + 4.0F * s.program_release * l.release_depth[c]);
  return q + (t - q) * (1.0F - std::exp(-l.block_ms / tau));
}

void finish_block(TruePeakLimiter& l, std::array<float, 4>& slot) {
  const float rl = slot[0];
  const float rr = slot[1];
  const float m = std::isnan(rl) ? rr : std::min(rl, rr);
  const float link = l.settings.transient_link;
  float g[2] = {next_block_gain(l, 0, rl + (m - rl) * link),
                next_block_gain(l, 1, rr + (m - rr) * link)};
  if (l.previous_gain[0] < 1.0F && l.previous_gain[1] < 1.0F) {
    float d[2];
    for (int c = 0; c < 2; ++c) {
      const float rise = g[c] - l.previous_gain[c];
      d[c] = std::isnan(rise) ? 0.0F : std::max(0.0F, rise);
    }
    const float slower = std::min(d[0], d[1]);
    for (int c = 0; c < 2; ++c) g[c] -= l.settings.release_link * (d[c] - slower);
  }
  slot[2] = g[0];
  slot[3] = g[1];
  l.previous_gain[0] = g[0];
  l.previous_gain[1] = g[1];
}

}  // namespace

void reconstruction_dot_portable(const float* frames, std::size_t first_row, std::size_t count,
                                 float* out) {
  dot_run_portable(frames, reconstruction_table().rows[first_row].data(), count, out);
}

PeakEstimate reconstruction_window_estimate(const float* frames, std::size_t old_frames) {
  const ReconstructionTable& t = reconstruction_table();
  return t.estimate(frames, t.rows[0].data(), std::clamp<std::size_t>(old_frames, 1, 128));
}

PeakEstimate reconstruction_window_estimate_portable(const float* frames,
                                                     std::size_t old_frames) {
  return window_estimate_portable(frames, reconstruction_table().rows[0].data(),
                                  std::clamp<std::size_t>(old_frames, 1, 128));
}

void reconstruction_dot(const float* frames, std::size_t first_row, std::size_t count,
                        float* out) {
  const ReconstructionTable& t = reconstruction_table();
  t.dot(frames, t.rows[first_row].data(), count, out);
}

const ReconstructionTable& reconstruction_table() {
  static const ReconstructionTable table = build_table();
  return table;
}

LimiterSettings sanitize_limiter_settings(LimiterSettings s) {
  s.input_trim_db = true_peak_limiter_sanitized(s.input_trim_db, 0.0F, -24.0F, 24.0F);
  s.ceiling_db = true_peak_limiter_sanitized(s.ceiling_db, -1.0F, -24.0F, 0.0F);
  s.release_ms = true_peak_limiter_sanitized(s.release_ms, 75.0F, 5.0F, 1000.0F);
  s.hold_ms = true_peak_limiter_sanitized(s.hold_ms, 0.0F, 0.0F, 200.0F);
  s.program_release = true_peak_limiter_sanitized(s.program_release, 0.35F, 0.0F, 1.0F);
  s.transient_link = true_peak_limiter_sanitized(s.transient_link, 1.0F, 0.0F, 1.0F);
  s.release_link = true_peak_limiter_sanitized(s.release_link, 1.0F, 0.0F, 1.0F);
  s.gain_contour = true_peak_limiter_sanitized(s.gain_contour, 0.65F, 0.0F, 1.0F);
  return s;
}

TruePeakLimiter limiter_new(LimiterSettings settings, float rate_hz) {
  TruePeakLimiter l;
  l.table = &reconstruction_table();
  l.settings = sanitize_limiter_settings(settings);
  l.rate = std::isfinite(rate_hz) ? std::max(rate_hz, 1.0F) : 48000.0F;
  l.block_ms = 128000.0F / l.rate;
  l.depth_coefficient = 1.0F - std::exp(-l.block_ms / 120.0F);
  l.trim_coefficient = 1.0F - std::exp(-1.0F / (0.006F * l.rate));
  l.trim = pcm_core::db_to_gain(l.settings.input_trim_db);
  l.trim_target = l.trim;
  l.ceiling = linear_ceiling(l.settings.ceiling_db);
  clear_lines(l);
  return l;
}

void limiter_apply_settings(TruePeakLimiter& l, LimiterSettings settings) {
  const LimiterSettings s = sanitize_limiter_settings(settings);
  if (s.input_trim_db != l.settings.input_trim_db) {
    l.trim_target = pcm_core::db_to_gain(s.input_trim_db);
  }
  if (s.ceiling_db != l.settings.ceiling_db) {
    l.ceiling = linear_ceiling(s.ceiling_db);
    l.hot_until = l.counter + kReconstructionTaps;  // earlier frames were judged on the old one
  }
  l.settings = s;
}

void limiter_reset(TruePeakLimiter& l) {
  clear_lines(l);
  l.trim = l.trim_target;
}

LimiterSettings limiter_settings_from_node(std::span<const double, 8> v) {
  const auto f = [&](std::size_t i) { return static_cast<float>(v[i]); };
  return {f(0), f(1), f(2), f(3), f(4), f(6), f(7), f(5)};
}

namespace {

// Any of the four values non-zero (not-a-number counts as non-zero), in one comparison.
bool loud_ring(const LimiterEntry& e) {
  using F4 = float __attribute__((vector_size(16)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  F4 v;
  std::memcpy(&v, e.data(), sizeof v);
  const I4 nonzero = v != F4{};
  return (nonzero[0] | nonzero[1] | nonzero[2] | nonzero[3]) != 0;
}

// Writes the frame into the ring as (x - xw, x - xw, xw, xw) and returns the new position.
std::size_t ring_write(TruePeakLimiter& l, const LimiterEntry& entry) {
  const std::size_t pos = static_cast<std::size_t>(l.ring_position);
  const LimiterEntry split = {entry[0] - entry[2], entry[1] - entry[3], entry[2], entry[3]};
  if (loud_ring(l.ring[pos])) --l.ring_loud;
  if (loud_ring(split)) ++l.ring_loud;
  l.ring[pos] = split;
  l.ring[pos + kReconstructionTaps] = split;
  const std::size_t start = pos + 1 == kReconstructionTaps ? 0 : pos + 1;
  l.ring_position = start;
  return start;
}

PeakEstimate estimate_from_ring(const TruePeakLimiter& l, std::size_t start,
                                std::uint64_t old_frames) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(old_frames),
                                              kReconstructionTaps);
  return l.table->estimate(l.ring[start].data(), l.table->rows[0].data(), n);
}

}  // namespace

PeakEstimate reconstruction_estimate(TruePeakLimiter& l, const LimiterEntry& entry,
                                     std::uint64_t old_frames) MERROW_NONBLOCKING {
  const std::size_t start = ring_write(l, entry);
  if (l.ring_loud == 0) return {};
  return estimate_from_ring(l, start, old_frames);
}

std::pair<float, float> limiter_tick(TruePeakLimiter& l, float left,
                                     float right) MERROW_NONBLOCKING {
  const std::uint64_t p = l.counter % kLimiterBlock;
  const std::uint64_t b = l.counter / kLimiterBlock;
  if (p == 0) l.slots[(b + 1) % 8] = {1.0F, 1.0F, 1.0F, 1.0F};

  // In single precision the glide stalls about 1e-5 short of the target (the step rounds
  // away), so a stalled step also lands on the target: a trim back to 0 dB is exactly 1.
  const float gap = l.trim_target - l.trim;
  const float next = l.trim + l.trim_coefficient * gap;
  l.trim = (std::fabs(gap) < 1e-7F || next == l.trim) ? l.trim_target : next;

  const float x = static_cast<float>(static_cast<std::uint32_t>(p)) / 128.0F;
  const float w =
      x + l.settings.gain_contour * (x * x * x * (x * (6.0F * x - 15.0F) + 10.0F) - x);
  const auto input = [&](float s) {
    return std::isfinite(s) ? std::clamp(s * l.trim, -1e6F, 1e6F) : 0.0F;
  };
  const float xl = input(left);
  const float xr = input(right);
  const LimiterEntry entry = {xl, xr, xl * w, xr * w};

  // An estimate only matters when it can pass the ceiling; a window whose every sample is
  // below ceiling / (largest row sum) cannot, so its dot products are skipped.
  if (static_cast<double>(std::max(std::fabs(xl), std::fabs(xr))) * l.table->row_sum_margin > l.ceiling) {
    l.hot_until = l.counter + kReconstructionTaps;
  }
  const std::size_t start = ring_write(l, entry);
  PeakEstimate e;
  if (l.ring_loud != 0 && l.counter < l.hot_until) e = estimate_from_ring(l, start, kLimiterBlock - p);
  if (e.previous || e.current || e.next) {
    const float gl = e.peak_left > l.ceiling ? l.ceiling / e.peak_left : 1.0F;
    const float gr = e.peak_right > l.ceiling ? l.ceiling / e.peak_right : 1.0F;
    const auto lower = [&](std::uint64_t block) {
      auto& slot = l.slots[block % 8];
      slot[0] = nan_min(slot[0], gl);
      slot[1] = nan_min(slot[1], gr);
    };
    if (e.previous) lower(b + 7);
    if (e.current) lower(b);
    if (e.next) lower(b + 1);
  }

  if (p == kLimiterBlock - 1 && l.counter > kLimiterBlock - 1) {
    finish_block(l, l.slots[(b + 7) % 8]);
  }

  const std::size_t d = static_cast<std::size_t>(l.counter % kLimiterLatency);
  const LimiterEntry out = l.delay[d];
  l.delay[d] = entry;

  std::pair<float, float> result{0.0F, 0.0F};
  if (l.counter >= kLimiterLatency) {
    const std::uint64_t a = ((l.counter - kLimiterLatency) / kLimiterBlock) % 8;
    const auto& ga = l.slots[a];
    const auto& gb = l.slots[(a + 1) % 8];
    const auto channel = [&](std::size_t c) {
      const float g0 = ga[2 + c];
      const float g1 = gb[2 + c];
      if (g0 == g1) return g0 * out[c];
      return out[c] * g0 + out[2 + c] * (g1 - g0);
    };
    result = {channel(0), channel(1)};
  }
  ++l.counter;
  return result;
}

}  // namespace fx_core

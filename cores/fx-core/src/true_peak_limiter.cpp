/*
 * Turns a stereo signal down where its peaks, those between samples included, would pass a
 * ceiling. limiter_tick trims each frame, puts it into a ring and estimates the peak at eight
 * phases; the estimate lowers the required gains of up to three neighbouring blocks in the slots.
 * Once a block can no longer be lowered, finish_block turns its requirement into a held and
 * gradually released gain. Meanwhile the audio waits in a delay line, and leaves it under a ramp
 * from its own block's gain to the next one's. The ramp weight travels with the frame, so estimate
 * and output use the same split.
 */
#include "fx-core/true_peak_limiter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <numbers>

#include "fx-core/sample_guard.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

// Lowers the linear ceiling by about 0.17 dB, so a setting of 0 dB works as a ceiling of about
// 0.981.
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

using DotRun = void (*)(const float*, const float*, std::size_t, float*);

// The processor is asked once, while the table is built; the choice is then kept in table.dot, so
// a tick only follows a pointer.
DotRun choose_dot_run() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return dot_run_avx2;
#endif
  return dot_run_portable;
}

ReconstructionTable build_table() {
  ReconstructionTable table;
  // Phase 0 is the sample itself. It is set by hand because the formula below would divide zero by
  // zero at n = 64, where t is 0; from k = 1 on, t is never a whole number.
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
      // Dividing by the sum makes the taps of a phase add up to 1, so a constant signal is
      // estimated at its own level in each phase.
      table.rows[n][k] = static_cast<float>(c[n] / sum);
    }
  }
  // The sum of absolute taps of a phase is the most by which its dot product can exceed the
  // largest sample in the window. limiter_tick uses the largest of these sums to decide when it
  // may skip the estimate.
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
  return table;
}

// A non-finite value takes the fallback, not the nearer limit: an infinite ceiling_db becomes -1
// dB, while 5 dB is clamped to 0 dB.
float sanitized(float value, float fallback, float lo, float hi) {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : fallback;
}

// For -1 dB: 10^(-0.05) is 0.8913, and times the margin that gives a ceiling of about 0.874.
float linear_ceiling(float ceiling_db) {
  return std::pow(10.0F, ceiling_db / 20.0F) * kCeilingMargin;
}

// A NaN on either side loses to a number: a NaN slot is replaced by g, and std::min keeps slot
// when g is NaN.
float nan_min(float slot, float g) { return std::isnan(slot) ? g : std::min(slot, g); }

// ring_loud and hot_until must be cleared together with the ring and the counter they refer to.
// Settings, coefficients and trim are left alone, so limiter_new and limiter_reset deal with the
// trim themselves.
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
    // Hold is counted in whole blocks, rounded up: 10 ms at 48000 Hz is 3.75 blocks of 2.667 ms,
    // so 4.
    l.hold_counter[c] = pcm_core::saturate_cast<std::uint32_t>(std::ceil(s.hold_ms / l.block_ms));
    return t;
  }
  if (l.hold_counter[c] != 0) {
    --l.hold_counter[c];
    return q;
  }
  // Landing on t ends the exponential approach, so a released gain becomes exactly 1 again.
  if (t - q < 1e-6F) return t;
  // Longer or deeper reduction slows the release: with 75 ms, program_release 0.35 and a depth of
  // 0.5, tau is 75 * 1.7 = 127.5 ms.
  const float tau = s.release_ms * (1.0F + 4.0F * s.program_release * l.release_depth[c]);
  return q + (t - q) * (1.0F - std::exp(-l.block_ms / tau));
}

// Reads the required gains in slot[0] and slot[1] and leaves the final ones in slot[2] and
// slot[3]. transient_link pulls each channel towards the lower requirement: with 0.5 and 0.9 and a
// link of 0.5, the second channel is asked for 0.7.
void finish_block(TruePeakLimiter& l, std::array<float, 4>& slot) {
  const float rl = slot[0];
  const float rr = slot[1];
  const float m = std::isnan(rl) ? rr : std::min(rl, rr);
  const float link = l.settings.transient_link;
  float g[2] = {next_block_gain(l, 0, rl + (m - rl) * link),
                next_block_gain(l, 1, rr + (m - rr) * link)};
  // Release linking applies only when both channels were already reduced. It holds the faster rise
  // back towards the slower: rises of 0.10 and 0.04 both become 0.04 at full link. A falling
  // channel counts as a rise of 0. Since this only subtracts, no gain ends up above what
  // next_block_gain gave.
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

// Takes the portable loop whatever the processor offers. first_row + count must stay within the
// table, and frames points at the frame that meets first_row.
void reconstruction_dot_portable(const float* frames, std::size_t first_row, std::size_t count,
                                 float* out) {
  dot_run_portable(frames, reconstruction_table().rows[first_row].data(), count, out);
}

void reconstruction_dot(const float* frames, std::size_t first_row, std::size_t count,
                        float* out) {
  const ReconstructionTable& t = reconstruction_table();
  t.dot(frames, t.rows[first_row].data(), count, out);
}

// Built on the first call and shared from then on. limiter_new keeps its address, so limiter_tick
// does not have to build it.
const ReconstructionTable& reconstruction_table() {
  static const ReconstructionTable table = build_table();
  return table;
}

LimiterSettings sanitize_limiter_settings(LimiterSettings s) {
  s.input_trim_db = sanitized(s.input_trim_db, 0.0F, -24.0F, 24.0F);
  s.ceiling_db = sanitized(s.ceiling_db, -1.0F, -24.0F, 0.0F);
  s.release_ms = sanitized(s.release_ms, 75.0F, 5.0F, 1000.0F);
  s.hold_ms = sanitized(s.hold_ms, 0.0F, 0.0F, 200.0F);
  s.program_release = sanitized(s.program_release, 0.35F, 0.0F, 1.0F);
  s.transient_link = sanitized(s.transient_link, 1.0F, 0.0F, 1.0F);
  s.release_link = sanitized(s.release_link, 1.0F, 0.0F, 1.0F);
  s.gain_contour = sanitized(s.gain_contour, 0.65F, 0.0F, 1.0F);
  return s;
}

TruePeakLimiter limiter_new(LimiterSettings settings, float rate_hz) {
  TruePeakLimiter l;
  l.table = &reconstruction_table();
  l.settings = sanitize_limiter_settings(settings);
  l.rate = std::isfinite(rate_hz) ? std::max(rate_hz, 1.0F) : 48000.0F;
  // The length of 128 samples in milliseconds, 2.667 at 48000 Hz. The depth average moves once per
  // block and so uses block_ms, while the trim glide moves once per sample.
  l.block_ms = 128000.0F / l.rate;
  l.depth_coefficient = 1.0F - std::exp(-l.block_ms / 120.0F);
  l.trim_coefficient = 1.0F - std::exp(-1.0F / (0.006F * l.rate));
  l.trim = std::pow(10.0F, l.settings.input_trim_db / 20.0F);
  l.trim_target = l.trim;
  l.ceiling = linear_ceiling(l.settings.ceiling_db);
  clear_lines(l);
  return l;
}

// Compares sanitized values, so a NaN that falls back to the value in use is no change. A new trim
// glides in limiter_tick; a new ceiling applies from the next estimate.
void limiter_apply_settings(TruePeakLimiter& l, LimiterSettings settings) {
  const LimiterSettings s = sanitize_limiter_settings(settings);
  if (s.input_trim_db != l.settings.input_trim_db) {
    l.trim_target = std::pow(10.0F, s.input_trim_db / 20.0F);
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

// The node's order differs from the struct's: value 5 goes last, after 6 and 7. Nothing is
// range-checked here; limiter_new and limiter_apply_settings do that.
LimiterSettings limiter_settings_from_node(std::span<const double, 8> v) {
  const auto f = [&](std::size_t i) { return static_cast<float>(v[i]); };
  return {f(0), f(1), f(2), f(3), f(4), f(6), f(7), f(5)};
}

namespace {

bool loud_ring(const LimiterEntry& e) {
  return e[0] != 0.0F || e[1] != 0.0F || e[2] != 0.0F || e[3] != 0.0F;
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

// The first old_frames frames belong to the previous block, the rest to the current one, and the
// two runs are summed apart. Old x - xw goes with the previous block's gain, old xw and new x - xw
// with the current one's, new xw with the next one's. Adding the three magnitudes bounds the
// output peak for any gains from 0 to 1, so holding all three gains to ceiling / peak is enough.
PeakEstimate estimate_from_ring(const TruePeakLimiter& l, std::size_t start,
                                std::uint64_t old_frames) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(old_frames),
                                              kReconstructionTaps);
  const float* frames = l.ring[start].data();
  const float* rows = l.table->rows[0].data();
  alignas(32) float old_sums[32];
  alignas(32) float new_sums[32];
  const auto dot = l.table->dot;
  dot(frames, rows, n, old_sums);
  dot(frames + 4 * n, rows + 8 * n, kReconstructionTaps - n, new_sums);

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

}  // namespace

// Moves the ring on by one frame but not the counter, and estimates whenever the ring holds a
// non-zero frame, without limiter_tick's test against the ceiling.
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
  // The eight slots are reused in turn, so the next block's slot still holds values from seven
  // blocks back and must be cleared before an estimate can lower it.
  if (p == 0) l.slots[(b + 1) % 8] = {1.0F, 1.0F, 1.0F, 1.0F};

  // In single precision the glide stalls about 1e-5 short of the target (the step rounds
  // away), so a stalled step also lands on the target: a trim back to 0 dB is exactly 1.
  const float gap = l.trim_target - l.trim;
  const float next = l.trim + l.trim_coefficient * gap;
  l.trim = (std::fabs(gap) < 1e-7F || next == l.trim) ? l.trim_target : next;

  const float x = static_cast<float>(p) / 128.0F;
  // gain_contour blends a straight ramp (0) into a smooth S-curve (1). At x = 0.25 the curve gives
  // 0.1035, so a contour of 0.65 yields about 0.155. At p = 0 the weight is 0, so a block starts
  // exactly on its own gain.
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
  // Only the sums are skipped; the ring is written on each tick, because a later loud sample is
  // estimated together with its quiet neighbours.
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

  // The estimates of the next block reach back no further than the current one, so the slot before
  // it has its last requirement now. The first block has no predecessor to finish.
  if (p == kLimiterBlock - 1 && l.counter > kLimiterBlock - 1) {
    finish_block(l, l.slots[(b + 7) % 8]);
  }

  const std::size_t d = static_cast<std::size_t>(l.counter % kLimiterLatency);
  // Read before write: the entry at d is the one stored kLimiterLatency ticks ago.
  const LimiterEntry out = l.delay[d];
  l.delay[d] = entry;

  std::pair<float, float> result{0.0F, 0.0F};
  if (l.counter >= kLimiterLatency) {
    // The latency must be long enough for both slots to be finished by now, and short enough that
    // neither has been cleared for reuse.
    const std::uint64_t a = ((l.counter - kLimiterLatency) / kLimiterBlock) % 8;
    const auto& ga = l.slots[a];
    const auto& gb = l.slots[(a + 1) % 8];
    const auto channel = [&](int c) {
      const float g0 = ga[2 + c];
      const float g1 = gb[2 + c];
      // Equal gains need no ramp, and a gain of 1 then returns the trimmed sample exactly.
      if (g0 == g1) return g0 * out[c];
      return out[c] * g0 + out[2 + c] * (g1 - g0);
    };
    result = {channel(0), channel(1)};
  }
  ++l.counter;
  return result;
}

}  // namespace fx_core

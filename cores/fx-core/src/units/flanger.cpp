#include "fx-core/units/flanger.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include <immintrin.h>

#include "primitives/cubic_lanes.hpp"
#include "fx-core/primitives/sample_guard.hpp"
#include "primitives/modulation_lfo.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

constexpr std::array<double, kFlangerParameters> kDefaults = {0.24, 3.8, 2.9, 0.5,
                                                              7000.0, 90.0, 0.0, 0.5};

std::array<double, kFlangerParameters> sanitized(std::span<const double, kFlangerParameters> p,
                                                 double rate) {
  return {lfo::sane(p[0], 0.02, 8.0, kDefaults[0]),
          lfo::sane(p[1], 0.4, 12.0, kDefaults[1]),
          lfo::sane(p[2], 0.0, 8.0, kDefaults[2]),
          lfo::sane(p[3], -0.95, 0.95, kDefaults[3]),
          lfo::sane(p[4], 200.0, std::min(172800.0, 0.45 * rate), kDefaults[4]),
          lfo::sane(p[5], 0.0, 180.0, kDefaults[5]),
          lfo::sane(p[6], 0.0, 1.0, kDefaults[6]),
          lfo::sane(p[7], 0.0, 1.0, kDefaults[7])};
}

// The one-pole coefficient whose response is 3 dB down at f.
float exact_one_pole(double f, double rate) { return static_cast<float>(one_pole::exact(f, rate)); }

void derive_phase(Flanger& f) {
  const double r = f.parameters[5] * std::numbers::pi / 180.0;
  f.right_sin = std::sin(r);
  f.right_cos = std::cos(r);
}

void derive_gains(Flanger& f) {
  f.feedback = static_cast<float>(f.parameters[3]);
  f.polarity = 1.0F - 2.0F * static_cast<float>(f.parameters[6]);
  f.mix = static_cast<float>(f.parameters[7]);
}

void derive_sweep(Flanger& f) {
  const auto& p = f.parameters;
  f.increment = p[0] / f.rate;
  f.base_samples = p[1] * f.rate * 0.001;
  f.depth_samples = std::min(p[2] * f.rate * 0.001, f.base_samples - 2.0);
}

// The cubic and the linear read at one delay share their neighbours: y0 and y1 are the
// linear read's two samples, so one fetch gives both, equal to `history_read_cubic` and
// `history_read_linear` at that delay.
struct FlangerRead {
  float cubic;
  float linear;
};

[[gnu::always_inline]] inline FlangerRead read_both(const HistoryBuffer& line, double d,
                                                    HistoryTap tap) noexcept {
  if (!tap.inside) [[unlikely]] return {history_read_cubic(line, d), history_read_linear(line, d)};
  const CubicNeighbours y = history_cubic_neighbours(line, tap.whole);
  const float t = tap.fraction;
  return {cubic_through(y, t), y.y0 + (y.y1 - y.y0) * t};
}

// `read_both` on both lines at once, channels in lanes 0 and 1 (each lane takes its steps
// in their order), for lines of 5 samples or more. False, with nothing read, when a read's neighbours wrap around its line's
// end.
[[gnu::always_inline]] inline bool read_pair(const HistoryBuffer& left, const HistoryBuffer& right,
                                             const std::int32_t* whole, __m128 t, __m128& cubic,
                                             __m128& linear) noexcept {
  // The newest neighbour's index, position - n wrapped; it fits when 2 <= i0 < capacity - 1
  // (one unsigned compare).
  const auto newest_index = [](const HistoryBuffer& line, std::uint64_t n, std::uint64_t& i0) noexcept {
    const std::uint64_t capacity = line.samples.size();
    const std::uint64_t back = line.position - n;
    i0 = line.position >= n ? back : back + capacity;
    return i0 - 2 < capacity - 3;
  };
  std::uint64_t index[2];
  const bool left_fits = newest_index(left, static_cast<std::uint64_t>(whole[0]), index[0]);
  const bool right_fits = newest_index(right, static_cast<std::uint64_t>(whole[1]), index[1]);
  if (!(left_fits && right_fits)) return false;
  // Older toward lower indices: y2 y1 y0 ym1 per channel.
  const __m128 l = _mm_loadu_ps(left.samples.data() + index[0] - 2);
  const __m128 r = _mm_loadu_ps(right.samples.data() + index[1] - 2);
  const __m128 lo = _mm_unpacklo_ps(l, r);
  const __m128 hi = _mm_unpackhi_ps(l, r);
  const __m128 y2 = lo;
  const __m128 y1 = _mm_movehl_ps(lo, lo);
  const __m128 y0 = hi;
  const __m128 ym1 = _mm_movehl_ps(hi, hi);
  cubic = cubic_of_rows(y2, y1, y0, ym1, t);
  linear = _mm_add_ps(y0, _mm_mul_ps(_mm_sub_ps(y1, y0), t));
  return true;
}

// |v| < FLT_MIN to 0 per lane, NaN kept (`flushed`).
[[gnu::always_inline]] inline __m128 flushed_lanes(__m128 v) noexcept {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0F), v);
  return _mm_andnot_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(FLT_MIN)), v);
}

// Values that are not finite to 0 per lane (`finite_or_zero`).
[[gnu::always_inline]] inline __m128 finite_lanes(__m128 v) noexcept {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0F), v);
  return _mm_and_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX)), v);
}

// The read delays of both channels at phase `ph`: sin(2 pi ph) on the left, sin(2 pi ph + r)
// on the right, times the depth plus the base, kept within 2 .. the longest read.
[[gnu::always_inline]] inline void sweep_delays(const Flanger& f, double ph, double* out) noexcept {
  const lfo::F64x2 sc = lfo::sin_cycles(lfo::F64x2{ph, ph + 0.25});  // sin and cos together
  const double s = sc[0];
  const double c = sc[1];
  const double osc[2] = {s, s * f.right_cos + c * f.right_sin};
  for (int ch = 0; ch < 2; ++ch) {
    out[ch] = std::clamp(osc[ch] * f.depth_samples + f.base_samples, 2.0, f.max_delay);
  }
}

void clear_line(HistoryBuffer& b) noexcept {
  std::fill(b.samples.begin(), b.samples.end(), 0.0F);
  b.position = 0;
}

}  // namespace

std::array<double, kFlangerParameters> flanger_defaults() { return kDefaults; }

Flanger flanger_new(const StereoHistoryLayout& layout,
                    std::span<const double, kFlangerParameters> parameters) {
  Flanger f;
  f.left = history_buffer_zeroed(layout.left.capacity);
  f.right = history_buffer_zeroed(layout.right.capacity);
  f.rate = lfo::unit_rate(layout.rate);
  const auto shortest =
      static_cast<double>(std::min(f.left.samples.size(), f.right.samples.size()));
  f.max_delay = std::max(shortest - 3.0, 2.0);
  f.reads_in_lanes = f.left.samples.size() >= 5 && f.right.samples.size() >= 5 && f.max_delay < 2147483647.0;
  f.parameters = sanitized(parameters, f.rate);
  derive_gains(f);
  derive_phase(f);
  derive_sweep(f);
  f.lowpass = exact_one_pole(f.parameters[4], f.rate);
  return f;
}

void flanger_update(Flanger& f, std::span<const double, kFlangerParameters> parameters) {
  const auto p = sanitized(parameters, f.rate);
  const bool lowpass_changed = p[4] != f.parameters[4];
  const bool phase_changed = p[5] != f.parameters[5];
  const bool sweep_changed =
      phase_changed || p[0] != f.parameters[0] || p[1] != f.parameters[1] || p[2] != f.parameters[2];
  f.parameters = p;
  derive_gains(f);
  if (lowpass_changed) f.lowpass = exact_one_pole(p[4], f.rate);
  if (phase_changed) derive_phase(f);
  if (sweep_changed) {
    derive_sweep(f);
    f.ahead_phase = std::numeric_limits<double>::quiet_NaN();
  }
}

// The AVX2 copy's three-operand forms spare the register copies of this short frame.
MERROW_TARGET_CLONES("avx2", "default")
std::pair<float, float> flanger_tick(Flanger& f, float left, float right) MERROW_NONBLOCKING {
  const double ph = f.phase;
  double delays[2] = {f.ahead_delay[0], f.ahead_delay[1]};
  if (!(ph == f.ahead_phase)) [[unlikely]] sweep_delays(f, ph, delays);
  f.phase = lfo::advance(ph, f.increment);
  sweep_delays(f, f.phase, f.ahead_delay);
  f.ahead_phase = f.phase;
  const float feedback = f.feedback;
  const float polarity = f.polarity;
  // The delays lie within 2 .. max_delay, which lines of 5 samples or more hold: both taps
  // at once (whole parts in int32 lanes), as `history_tap_cubic` gives them.
  __m128 cubic;
  __m128 linear;
  const lfo::F64x2 d = {delays[0], delays[1]};
  if (f.reads_in_lanes && d[0] == d[0] && d[1] == d[1]) [[likely]] {
    // Whole parts truncated in int32 lanes, fractions rounded to f32 in lanes 0 and 1.
    const __m128d wide = static_cast<__m128d>(d);
    const __m128i whole = _mm_cvttpd_epi32(wide);
    const __m128 t = _mm_cvtpd_ps(_mm_sub_pd(wide, _mm_cvtepi32_pd(whole)));
    alignas(16) std::int32_t n[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(n), whole);
    if (!read_pair(f.left, f.right, n, t, cubic, linear)) [[unlikely]] {
      alignas(16) float fraction[4];
      _mm_store_ps(fraction, t);
      const FlangerRead l = read_both(f.left, d[0], {static_cast<std::uint64_t>(n[0]), fraction[0], true});
      const FlangerRead r = read_both(f.right, d[1], {static_cast<std::uint64_t>(n[1]), fraction[1], true});
      cubic = _mm_setr_ps(l.cubic, r.cubic, 0.0F, 0.0F);
      linear = _mm_setr_ps(l.linear, r.linear, 0.0F, 0.0F);
    }
  } else {
    const FlangerRead l = read_both(f.left, d[0], history_tap_cubic(f.left, d[0]));
    const FlangerRead r = read_both(f.right, d[1], history_tap_cubic(f.right, d[1]));
    cubic = _mm_setr_ps(l.cubic, r.cubic, 0.0F, 0.0F);
    linear = _mm_setr_ps(l.linear, r.linear, 0.0F, 0.0F);
  }
  // Both channels in lanes 0 and 1: the lowpassed linear read feeds back into each line.
  __m128 state = _mm_setr_ps(f.lowpass_state[0], f.lowpass_state[1], 0.0F, 0.0F);
  state = flushed_lanes(_mm_add_ps(state, _mm_mul_ps(_mm_sub_ps(linear, state), _mm_set1_ps(f.lowpass))));
  const __m128 raw = _mm_setr_ps(left, right, 0.0F, 0.0F);
  const __m128 fed =
      flushed_lanes(_mm_add_ps(finite_lanes(raw), _mm_mul_ps(state, _mm_set1_ps(feedback))));
  alignas(16) float st[4];
  alignas(16) float pushed[4];
  _mm_store_ps(st, state);
  _mm_store_ps(pushed, fed);
  f.lowpass_state[0] = st[0];
  f.lowpass_state[1] = st[1];
  history_push(f.left, pushed[0]);
  history_push(f.right, pushed[1]);
  const float m = f.mix;
  if (m == 0.0F) return {left, right};
  const __m128 wet = _mm_mul_ps(cubic, _mm_set1_ps(polarity));
  alignas(16) float out[4];
  _mm_store_ps(out, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(m), wet), _mm_mul_ps(_mm_set1_ps(1.0F - m), raw)));
  return {out[0], out[1]};
}

void flanger_reset(Flanger& f) MERROW_NONBLOCKING {
  clear_line(f.left);
  clear_line(f.right);
  f.lowpass_state[0] = f.lowpass_state[1] = 0.0F;
  f.phase = 0.0;
}

}  // namespace fx_core

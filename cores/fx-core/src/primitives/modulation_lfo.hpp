// Oscillator helpers of the modulation units (private to fx-core).
//
// The units evaluate several sines per frame; a range-reduced odd polynomial keeps them
// within 1e-11 of std::sin at a fraction of its cost, far below anything audible in a
// modulation signal.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pcm-core/numeric.hpp"

namespace fx_core::lfo {

// The nearest whole number (halves away from zero) for |x| below 2^62; a plain conversion
// instead of a library call, since the targets have no rounding instruction by default.
inline double nearest_whole(double x) noexcept {
  return static_cast<double>(pcm_core::saturate_cast<std::int64_t>(x + (x < 0.0 ? -0.5 : 0.5)));
}

// x - floor(x) for |x| below 2^62.
inline double fraction(double x) noexcept {
  double f = x - static_cast<double>(pcm_core::saturate_cast<std::int64_t>(x));
  if (f < 0.0) f += 1.0;
  return f;
}

// sin(2 pi x) for x in cycles (phases and their offsets, far below 2^62).
inline double sin_cycles(double x) noexcept {
  double r = x - nearest_whole(x);  // -0.5 .. 0.5
  if (r > 0.25) r = 0.5 - r;
  if (r < -0.25) r = -0.5 - r;
  const double t = 6.283185307179586 * r;  // -pi/2 .. pi/2
  const double t2 = t * t;
  // Taylor series to t^15: the remainder stays below 7e-12 on the quarter period.
  double p = -1.0 / 1307674368000.0;
  p = p * t2 + 1.0 / 6227020800.0;
  p = p * t2 - 1.0 / 39916800.0;
  p = p * t2 + 1.0 / 362880.0;
  p = p * t2 - 1.0 / 5040.0;
  p = p * t2 + 1.0 / 120.0;
  p = p * t2 - 1.0 / 6.0;
  p = p * t2 + 1.0;
  return p * t;
}

inline double cos_cycles(double x) noexcept { return sin_cycles(x + 0.25); }

// Advances a phase in cycles by one frame's increment, wrapping once.
inline double advance(double phase, double increment) noexcept {
  double next = phase + increment;
  if (next >= 1.0) next -= 1.0;
  return next;
}

// Two or four lanes of doubles. The lane helpers below run the scalar helpers' exact
// operations lane by lane (phases and offsets stay far inside the int32 range), so a unit
// may evaluate its oscillators together and get the very values the scalar forms give.
// Four-lane vectors pass by reference only: a 32-byte vector argument or result would
// change the calling convention in code built without AVX (clang refuses it outright).
using F64x2 = double __attribute__((vector_size(16)));
using F64x4 = double __attribute__((vector_size(32)));
using I32x2 = int __attribute__((vector_size(8)));
using I32x4 = int __attribute__((vector_size(16)));

template <class V>
struct LaneInts;
template <>
struct LaneInts<F64x2> {
  using type = I32x2;
};
template <>
struct LaneInts<F64x4> {
  using type = I32x4;
};

// out = trunc(x) per lane.
template <class V>
[[gnu::always_inline]] inline void truncated_lanes(const V& x, V& out) noexcept {
  out = __builtin_convertvector(__builtin_convertvector(x, typename LaneInts<V>::type), V);
}

// `nearest_whole` per lane.
template <class V>
[[gnu::always_inline]] inline void nearest_whole_lanes(const V& x, V& out) noexcept {
  const V shifted = x + (x < 0.0 ? V{} - 0.5 : V{} + 0.5);
  truncated_lanes(shifted, out);
}

// `fraction` per lane.
template <class V>
[[gnu::always_inline]] inline void fraction_lanes(const V& x, V& out) noexcept {
  V whole;
  truncated_lanes(x, whole);
  const V f = x - whole;
  out = f < 0.0 ? f + 1.0 : f;
}

// `sin_cycles` per lane.
template <class V>
[[gnu::always_inline]] inline void sin_cycles_lanes(const V& x, V& out) noexcept {
  // Whole-vector constants, so no lane is filled at run time.
  constexpr V k15 = V{} + -1.0 / 1307674368000.0;
  constexpr V k13 = V{} + 1.0 / 6227020800.0;
  constexpr V k11 = V{} + -1.0 / 39916800.0;
  constexpr V k9 = V{} + 1.0 / 362880.0;
  constexpr V k7 = V{} + -1.0 / 5040.0;
  constexpr V k5 = V{} + 1.0 / 120.0;
  constexpr V k3 = V{} + -1.0 / 6.0;
  constexpr V one = V{} + 1.0;
  constexpr V quarter = V{} + 0.25;
  constexpr V half = V{} + 0.5;
  constexpr V two_pi = V{} + 6.283185307179586;
  V whole;
  nearest_whole_lanes(x, whole);
  V r = x - whole;
  r = r > quarter ? half - r : r;
  r = r < -quarter ? -half - r : r;
  const V t = two_pi * r;
  const V t2 = t * t;
  V p = k15;
  p = p * t2 + k13;
  p = p * t2 + k11;
  p = p * t2 + k9;
  p = p * t2 + k7;
  p = p * t2 + k5;
  p = p * t2 + k3;
  p = p * t2 + one;
  out = p * t;
}

// `sin_cycles` and `cos_cycles` per lane for 0 <= x < 0.25 (or NaN): the nearest whole
// number of x and of x + 0.25 is then 0 and no reduction below -0.25 applies, so skipping
// those steps leaves the very same values.
template <class V>
[[gnu::always_inline]] inline void sin_cos_quarter_lanes(const V& x, V& sin_out, V& cos_out) noexcept {
  constexpr V quarter = V{} + 0.25;
  constexpr V half = V{} + 0.5;
  constexpr V two_pi = V{} + 6.283185307179586;
  const auto odd = [](const V& t, V& out) {
    constexpr V k15 = V{} + -1.0 / 1307674368000.0;
    constexpr V k13 = V{} + 1.0 / 6227020800.0;
    constexpr V k11 = V{} + -1.0 / 39916800.0;
    constexpr V k9 = V{} + 1.0 / 362880.0;
    constexpr V k7 = V{} + -1.0 / 5040.0;
    constexpr V k5 = V{} + 1.0 / 120.0;
    constexpr V k3 = V{} + -1.0 / 6.0;
    constexpr V one = V{} + 1.0;
    const V t2 = t * t;
    V p = k15;
    p = p * t2 + k13;
    p = p * t2 + k11;
    p = p * t2 + k9;
    p = p * t2 + k7;
    p = p * t2 + k5;
    p = p * t2 + k3;
    p = p * t2 + one;
    out = p * t;
  };
  V r = x;
  r = r > quarter ? half - r : r;
  odd(two_pi * r, sin_out);
  V c = x + quarter;
  c = c > quarter ? half - c : c;
  odd(two_pi * c, cos_out);
}

// `cos_cycles` per lane.
template <class V>
[[gnu::always_inline]] inline void cos_cycles_lanes(const V& x, V& out) noexcept {
  const V shifted = x + 0.25;
  sin_cycles_lanes(shifted, out);
}

// |x| per lane by the sign bit, as fabs.
template <class V>
[[gnu::always_inline]] inline void abs_lanes(const V& x, V& out) noexcept {
  using U = decltype(V{} < V{});
  const V negative_zero = -V{};
  U bits;
  U sign;
  __builtin_memcpy(&bits, &x, sizeof bits);
  __builtin_memcpy(&sign, &negative_zero, sizeof sign);
  bits &= ~sign;
  __builtin_memcpy(&out, &bits, sizeof out);
}

// Two-lane forms by value (16-byte vectors pass in SSE registers everywhere).
[[gnu::always_inline]] inline F64x2 sin_cycles(F64x2 x) noexcept {
  F64x2 out;
  sin_cycles_lanes(x, out);
  return out;
}

[[gnu::always_inline]] inline F64x2 abs(F64x2 x) noexcept {
  F64x2 out;
  abs_lanes(x, out);
  return out;
}

// Lane-wise square roots (correctly rounded, as std::sqrt).
[[gnu::always_inline]] inline F64x2 sqrt(F64x2 x) noexcept {
#if defined(__SSE2__)
  return static_cast<F64x2>(_mm_sqrt_pd(static_cast<__m128d>(x)));
#else
  return F64x2{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

// A finite value clamped to lo..hi; NaN and infinities give the fallback.
inline double sane(double v, double lo, double hi, double fallback) noexcept {
  if (!std::isfinite(v)) return fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Unit rates follow the graph's range; a rate that is not finite counts as 48000.
inline float unit_rate(double rate) noexcept {
  if (!std::isfinite(rate)) return 48000.0F;
  return static_cast<float>(rate < 8000.0 ? 8000.0 : (rate > 384000.0 ? 384000.0 : rate));
}

}  // namespace fx_core::lfo

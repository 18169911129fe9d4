// Triangle setup, span division and attribute planes, inline for the per-level kernel
// files. Included before their target switch, so all of this is baseline code.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <immintrin.h>

#include "pcm-core/numeric.hpp"
#include "raster-kit/raster_job.hpp"

namespace raster_kit::detail {

inline std::optional<std::int64_t> snap(float coordinate, std::int64_t units) {
  if (!std::isfinite(coordinate)) return std::nullopt;
  const double scaled = static_cast<double>(coordinate) * static_cast<double>(units);
  if (std::fabs(scaled) > 0x1p52) return std::nullopt;
  return pcm_core::saturate_cast<std::int64_t>(scaled);  // |scaled| <= 2^52: exact truncation
}

inline bool add_ovf(std::int64_t a, std::int64_t b, std::int64_t& r) {
  return __builtin_add_overflow(a, b, &r);
}
inline bool sub_ovf(std::int64_t a, std::int64_t b, std::int64_t& r) {
  return __builtin_sub_overflow(a, b, &r);
}
inline bool mul_ovf(std::int64_t a, std::int64_t b, std::int64_t& r) {
  return __builtin_mul_overflow(a, b, &r);
}

// TriangleSetup as the kernels hold it: the same fields without member initialisers, filled
// in place. Zeroing a setup and copying it out of an optional cost as much as the whole
// setup of a small triangle.
struct SetupEdge {
  std::int64_t x_step;
  std::int64_t y_step;
  std::int64_t start;
  std::int8_t bias;
};
struct Setup {
  std::array<std::int64_t, 4> box;
  float inverse_area;
  std::array<SetupEdge, 3> edges;
};

[[gnu::always_inline]] inline std::optional<std::array<EdgeFunction, 3>> edge_setup_impl(
    const std::array<std::array<std::int64_t, 2>, 3>& p, const std::array<std::int64_t, 2>& start,
    std::int64_t units, std::int64_t box_width, std::int64_t box_height) {
  const std::int64_t bw = box_width < 1 ? 1 : box_width;
  const std::int64_t bh = box_height < 1 ? 1 : box_height;
  // Plain locals, gathered at the end: a zeroed result array costs a rep stos per triangle.
  std::int64_t x_step[3], y_step[3], start_value[3];
  std::int8_t bias[3];
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const auto& a = p[static_cast<std::size_t>((k + 1) % 3)];
    const auto& b = p[static_cast<std::size_t>((k + 2) % 3)];
    std::int64_t dy = 0, dx = 0, px = 0, py = 0, t0 = 0, t1 = 0, value = 0, xs = 0, ys = 0;
    if (sub_ovf(a[1], b[1], dy) || sub_ovf(b[0], a[0], dx) || sub_ovf(start[0], a[0], px) ||
        sub_ovf(start[1], a[1], py) || mul_ovf(px, dy, t0) || mul_ovf(py, dx, t1) ||
        add_ovf(t0, t1, value) || mul_ovf(units, dy, xs) || mul_ovf(units, dx, ys)) {
      return std::nullopt;
    }
    // The extremes the value reaches over the box (one below for the bias) must fit too.
    std::int64_t xw = 0, yh = 0, lo = 0, hi = 0;
    if (mul_ovf(xs, bw, xw) || mul_ovf(ys, bh, yh)) return std::nullopt;
    if (add_ovf(value, xw < 0 ? xw : 0, lo) || add_ovf(lo, yh < 0 ? yh : 0, lo) ||
        sub_ovf(lo, 1, lo) || add_ovf(value, xw > 0 ? xw : 0, hi) ||
        add_ovf(hi, yh > 0 ? yh : 0, hi)) {
      return std::nullopt;
    }
    x_step[k] = xs;
    y_step[k] = ys;
    start_value[k] = value;
    bias[k] = (a[1] < b[1] || (a[1] == b[1] && b[0] < a[0])) ? 0 : -1;
  }
  return std::array<EdgeFunction, 3>{
      EdgeFunction{x_step[0], y_step[0], start_value[0], bias[0]},
      EdgeFunction{x_step[1], y_step[1], start_value[1], bias[1]},
      EdgeFunction{x_step[2], y_step[2], start_value[2], bias[2]}};
}

// The pixel box of snapped vertices inside the clip box, false when it is empty.
[[gnu::always_inline]] inline bool pixel_box(const std::array<std::array<std::int64_t, 2>, 3>& p,
                                             const std::array<std::int64_t, 4>& clip,
                                             GridConstants g, std::array<std::int64_t, 4>& box) {
  for (std::size_t c = 0; c < 2; ++c) {
    std::int64_t lo = p[0][c], hi = p[0][c];
    for (std::size_t i = 1; i < 3; ++i) {
      lo = p[i][c] < lo ? p[i][c] : lo;
      hi = p[i][c] > hi ? p[i][c] : hi;
    }
    // |coordinates| <= 2^52, so these sums cannot overflow.
    std::int64_t b0 = (lo - g.half) >> g.shift;
    std::int64_t b1 = (hi + g.half) >> g.shift;
    const std::int64_t c0 = clip[c], c1 = clip[c + 2];
    b0 = b0 < c0 ? c0 : b0;
    b0 = b0 > c1 ? c1 : b0;
    b1 = b1 < c0 ? c0 : b1;
    b1 = b1 > c1 ? c1 : b1;
    if (b1 - b0 <= 0) return false;
    box[c] = b0;
    box[c + 2] = b1;
  }
  return true;
}

// Below 2^27 grid units every coordinate snaps in float (scaling by a power of two is exact,
// and truncating the float truncates the same value), and every product and sum of the setup
// stays far inside 64 bits: the vertices differ by less than 2^28, the box's start lies within
// a pixel of them, and the box is narrower than 2^27 / S + 2 pixels.
constexpr float kSmallCoordinate = 0x1p27f;

enum class SmallSetup { Done, Dropped, NotSmall };

// The setup of a triangle whose coordinates all snap below kSmallCoordinate.
[[gnu::always_inline]] inline SmallSetup small_triangle_setup(
    const std::array<Vec2, 3>& positions, const std::array<std::int64_t, 4>& clip,
    GridConstants g, Setup& s) {
  static_assert(sizeof(positions) == 6 * sizeof(float));
  const auto* xy = reinterpret_cast<const float*>(&positions);
  const __m128 units = _mm_set1_ps(static_cast<float>(g.units));
  const __m128 xy01 = _mm_mul_ps(_mm_loadu_ps(xy), units);
  const __m128 xy2 = _mm_mul_ps(
      _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(xy + 4))), units);
  const __m128 magnitude = _mm_set1_ps(-0.0f);
  const __m128 limit = _mm_set1_ps(kSmallCoordinate);
  // NaN compares false: such a coordinate takes the checked path.
  const int in01 = _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(magnitude, xy01), limit));
  const int in2 = _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(magnitude, xy2), limit));
  if (in01 != 0xF || (in2 & 3) != 3) return SmallSetup::NotSmall;
  const __m128i q01 = _mm_cvttps_epi32(xy01), q2 = _mm_cvttps_epi32(xy2);
  const std::array<std::array<std::int64_t, 2>, 3> p{
      {{_mm_cvtsi128_si32(q01), _mm_cvtsi128_si32(_mm_shuffle_epi32(q01, 1))},
       {_mm_cvtsi128_si32(_mm_shuffle_epi32(q01, 2)), _mm_cvtsi128_si32(_mm_shuffle_epi32(q01, 3))},
       {_mm_cvtsi128_si32(q2), _mm_cvtsi128_si32(_mm_shuffle_epi32(q2, 1))}}};

  const std::int64_t area =
      (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
  if (area <= 0) return SmallSetup::Dropped;
  if (!pixel_box(p, clip, g, s.box)) return SmallSetup::Dropped;
  s.inverse_area = 1.0f / static_cast<float>(area);
  const std::int64_t sx = s.box[0] * g.units + g.half, sy = s.box[1] * g.units + g.half;
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const auto& a = p[static_cast<std::size_t>((k + 1) % 3)];
    const auto& b = p[static_cast<std::size_t>((k + 2) % 3)];
    const std::int64_t dy = a[1] - b[1], dx = b[0] - a[0];
    SetupEdge& e = s.edges[static_cast<std::size_t>(k)];
    e.x_step = g.units * dy;
    e.y_step = g.units * dx;
    e.start = (sx - a[0]) * dy + (sy - a[1]) * dx;
    e.bias = (a[1] < b[1] || (a[1] == b[1] && b[0] < a[0])) ? 0 : -1;
  }
  return SmallSetup::Done;
}

// Every other triangle: snapped in double, every product and sum checked.
[[gnu::noinline]] inline bool checked_triangle_setup(const std::array<Vec2, 3>& positions,
                                                     const std::array<std::int64_t, 4>& clip,
                                                     GridConstants g, Setup& s) {
  std::array<std::array<std::int64_t, 2>, 3> p{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      const auto q = snap(positions[i][c], g.units);
      if (!q) return false;
      p[i][c] = *q;
    }
  }
  const pcm_core::i128 area = static_cast<pcm_core::i128>(p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) -
                              static_cast<pcm_core::i128>(p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
  if (area <= 0) return false;

  std::array<std::int64_t, 4> box;
  if (!pixel_box(p, clip, g, box)) return false;
  // Most areas fit in 64 bits, whose conversion is one instruction; both round to nearest.
  const bool small = area <= static_cast<pcm_core::i128>(std::numeric_limits<std::int64_t>::max());
  const float inverse_area = 1.0f / (small ? static_cast<float>(static_cast<std::int64_t>(area))
                                           : static_cast<float>(area));
  if (inverse_area == 0.0f || std::isinf(inverse_area)) return false;

  std::int64_t sx = 0, sy = 0;
  if (mul_ovf(box[0], g.units, sx) || add_ovf(sx, g.half, sx) || mul_ovf(box[1], g.units, sy) ||
      add_ovf(sy, g.half, sy)) {
    return false;
  }
  const auto edges = edge_setup_impl(p, {sx, sy}, g.units, box[2] - box[0], box[3] - box[1]);
  if (!edges) return false;
  s.box = box;
  s.inverse_area = inverse_area;
  for (std::size_t k = 0; k < 3; ++k) {
    const EdgeFunction& e = (*edges)[k];
    s.edges[k] = SetupEdge{e.x_step, e.y_step, e.start, e.bias};
  }
  return true;
}

// Inlined into each kernel so the grid constants fold and tiny triangles skip the calls.
// False when the triangle is dropped; `s` is then left unspecified.
[[gnu::always_inline]] inline bool triangle_setup_impl(const std::array<Vec2, 3>& positions,
                                                       const std::array<std::int64_t, 4>& clip,
                                                       GridConstants g, Setup& s) {
  switch (small_triangle_setup(positions, clip, g, s)) {
    case SmallSetup::Done: return true;
    case SmallSetup::Dropped: return false;
    case SmallSetup::NotSmall: break;
  }
  return checked_triangle_setup(positions, clip, g, s);
}

// Inline so a triangle's three divisors are worked out side by side, not behind calls.
[[gnu::always_inline]] inline SpanDivisor make_divisor(std::uint64_t d) {
  SpanDivisor r;
  r.divisor = d == 0 ? 1 : d;
  d = r.divisor;
  if ((d & (d - 1)) == 0) {
    r.shift = __builtin_ctzll(d);
    return r;
  }
  // Granlund and Montgomery: l = ceil(log2 d) >= 2, m = floor(2^64 (2^l - d) / d) + 1.
  const int l = 64 - __builtin_clzll(d - 1);
  // 2^l - d < d, so the quotient of (2^l - d) · 2^64 by d fits in 64 bits: one divq
  // instead of a 128-bit division call (this runs three times per triangle).
  const std::uint64_t high = l == 64 ? 0 - d : (std::uint64_t{1} << l) - d;
  std::uint64_t quotient = 0, remainder = 0;
  __asm__("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(std::uint64_t{0}), "d"(high), "rm"(d));
  r.multiplier = quotient + 1;
  r.shift = l - 1;
  return r;
}

// The three edges' divisors, prepared once per triangle.
struct RowSpanner {
  std::array<std::int64_t, 3> step{};
  std::array<SpanDivisor, 3> div{};
  std::int64_t width = 0;

  RowSpanner(const Setup& s) : width(s.box[2] - s.box[0]) {
#pragma GCC unroll 3
    for (std::size_t k = 0; k < 3; ++k) {
      step[k] = s.edges[k].x_step;
      const std::int64_t a = step[k];
      if (a != 0) div[k] = make_divisor(a < 0 ? 0 - static_cast<std::uint64_t>(a)
                                          : static_cast<std::uint64_t>(a));
    }
  }

  // Biased values in; false when the row is empty.
  bool span(const std::array<std::int64_t, 3>& v, std::int64_t& first, std::int64_t& end) const {
    std::uint64_t f = 0;
    std::uint64_t e = static_cast<std::uint64_t>(width);
    // Unrolled: this runs for every row, and the rolled loop indexes the arrays through memory.
#pragma GCC unroll 3
    for (std::size_t k = 0; k < 3; ++k) {
      const std::int64_t a = step[k];
      if (v[k] < 0) {
        if (a <= 0) return false;
        const std::uint64_t q = div[k].ceil_div(0 - static_cast<std::uint64_t>(v[k]));
        f = q > f ? q : f;
      } else if (a < 0) {
        const std::uint64_t q = div[k].floor_div(static_cast<std::uint64_t>(v[k])) + 1;
        e = q < e ? q : e;
      }
    }
    if (f >= e) return false;
    first = static_cast<std::int64_t>(f);
    end = static_cast<std::int64_t>(e);
    return true;
  }
};

inline Vec4 plane_value(const std::array<Vec4, 3>& a, std::int64_t e0, std::int64_t e1, float inv) {
  const float w0 = static_cast<float>(e0) * inv;
  const float w1 = static_cast<float>(e1) * inv;
  const float w2 = (1.0f - w0) - w1;
  Vec4 r{};
  for (std::size_t c = 0; c < 4; ++c) r[c] = (w0 * a[0][c] + w1 * a[1][c]) + w2 * a[2][c];
  return r;
}

// plane_value on the four channels at once: the same products and sums, lane by lane.
struct Values4 {
  __m128 a0, a1, a2;
};
[[gnu::always_inline]] inline __m128 plane_value4(const Values4& a, std::int64_t e0,
                                                  std::int64_t e1, float inv) {
  const float w0 = static_cast<float>(e0) * inv;
  const float w1 = static_cast<float>(e1) * inv;
  const float w2 = (1.0f - w0) - w1;
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(w0), a.a0), _mm_mul_ps(_mm_set1_ps(w1), a.a1)),
                    _mm_mul_ps(_mm_set1_ps(w2), a.a2));
}

// attribute_plane_impl in registers.
struct Plane4 {
  __m128 start, dx, dy;
};
[[gnu::always_inline]] inline Plane4 attribute_plane4(const std::array<Vec4, 3>& values,
                                                      const Setup& s) {
  const Values4 a{_mm_loadu_ps(values[0].data()), _mm_loadu_ps(values[1].data()),
                  _mm_loadu_ps(values[2].data())};
  const auto& e = s.edges;
  const float inv = s.inverse_area;
  const __m128 start = plane_value4(a, e[0].start, e[1].start, inv);
  const __m128 right = plane_value4(a, e[0].start + e[0].x_step, e[1].start + e[1].x_step, inv);
  const __m128 down = plane_value4(a, e[0].start + e[0].y_step, e[1].start + e[1].y_step, inv);
  return {start, _mm_sub_ps(right, start), _mm_sub_ps(down, start)};
}

template <class Edges>
AttributePlane attribute_plane_impl(const std::array<Vec4, 3>& a, const Edges& e, float inv) {
  AttributePlane p;
  p.start = plane_value(a, e[0].start, e[1].start, inv);
  // Setup checked that start + one step stays in range for every edge.
  const Vec4 right = plane_value(a, e[0].start + e[0].x_step, e[1].start + e[1].x_step, inv);
  const Vec4 down = plane_value(a, e[0].start + e[0].y_step, e[1].start + e[1].y_step, inv);
  for (std::size_t c = 0; c < 4; ++c) {
    p.dx[c] = right[c] - p.start[c];
    p.dy[c] = down[c] - p.start[c];
  }
  return p;
}

}  // namespace raster_kit::detail

// Everything the kernel body uses, included by each level file before its target switch so
// that these inline functions stay baseline code whichever level copy the linker keeps.
#pragma once

#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include <immintrin.h>

#include "color/level_kernels.hpp"
#include "pcm-core/numeric.hpp"
#include "raster-kit/fill_kernels.hpp"
#include "raster-kit/pixel_surface.hpp"
#include "raster/setup_inline.hpp"
#include "texture/sample_inline.hpp"

namespace raster_kit::detail {

// One pixel in 16-bit lanes (SSE2): the tails of the runs at every level.
inline __m128i div255_1(__m128i t) {
  return _mm_mulhi_epu16(_mm_add_epi16(t, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

inline std::uint32_t blend1(std::uint32_t src, std::uint32_t dst) {
  const __m128i z = _mm_setzero_si128();
  const __m128i s = _mm_cvtsi32_si128(static_cast<int>(src));
  const __m128i a = _mm_shufflelo_epi16(_mm_unpacklo_epi8(s, z), 0xFF);
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a);
  const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(dst)), z);
  const __m128i t = div255_1(_mm_mullo_epi16(d, inv));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_adds_epu8(s, _mm_packus_epi16(t, t))));
}

inline std::uint32_t modulate1(std::uint32_t a, std::uint32_t b) {
  const __m128i z = _mm_setzero_si128();
  const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a)), z);
  const __m128i y = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(b)), z);
  const __m128i t = div255_1(_mm_mullo_epi16(x, y));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(t, t)));
}

// Edge e's biased value at the box's first row and column, and its value at column x as
// that plus x times its x step. Computed unsigned: a column past the box may wrap, and its
// bit is masked off.
inline std::uint64_t first_value(const SetupEdge& e) {
  return static_cast<std::uint64_t>(e.start + e.bias);
}
inline std::int64_t times(const SetupEdge& e, std::uint64_t x) {
  return static_cast<std::int64_t>(x * static_cast<std::uint64_t>(e.x_step));
}

// Coverage of the columns of a narrow box row by row, two columns per SSE2 register:
// bit x of outside() is set when a column's centre fails an edge (a value's sign bit).
template <bool Wide>
struct NarrowRowsSse2 {
  __m128i lo[3], hi[3], step[3];
  explicit NarrowRowsSse2(const Setup& s) {
    for (std::size_t k = 0; k < 3; ++k) {
      const SetupEdge& e = s.edges[k];
      lo[k] = _mm_add_epi64(_mm_set1_epi64x(static_cast<std::int64_t>(first_value(e))),
                            _mm_set_epi64x(times(e, 1), 0));
      if constexpr (Wide) hi[k] = _mm_add_epi64(lo[k], _mm_set1_epi64x(times(e, 2)));
      step[k] = _mm_set1_epi64x(e.y_step);
    }
  }
  std::uint32_t outside() const {
    const __m128i l = _mm_or_si128(_mm_or_si128(lo[0], lo[1]), lo[2]);
    std::uint32_t m = static_cast<std::uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(l)));
    if constexpr (Wide) {
      const __m128i h = _mm_or_si128(_mm_or_si128(hi[0], hi[1]), hi[2]);
      m |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(h))) << 2;
    }
    return m;
  }
  void next_row() {
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = _mm_add_epi64(lo[k], step[k]);
      if constexpr (Wide) hi[k] = _mm_add_epi64(hi[k], step[k]);
    }
  }
};

// pack_unit on each channel of one pixel's plane value, left in 32-bit lanes.
[[gnu::always_inline]] inline __m128i unit_words(__m128 v) {
  const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(
      _mm_min_ps(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)),
                 _mm_set1_ps(255.0f)));
}

// blend_over(modulate(pack_unit(v), texel), dst) along a run, v advancing by d per pixel,
// two pixels per step in 16-bit lanes: the packed colours never go through bytes, and
// s + (dst × inv) / 255 saturates in the final pack exactly as the byte add does.
template <bool Modulate>
[[gnu::always_inline]] inline void gouraud_blend_run_sse2(__m128 v, __m128 d, __m128i t16,
                                                          std::uint32_t* dst, std::size_t n) {
  const __m128i z = _mm_setzero_si128();
  const __m128i k255 = _mm_set1_epi16(255);
  const auto blend = [&](__m128i s, __m128i d16) {
    if constexpr (Modulate) s = div255_1(_mm_mullo_epi16(s, t16));
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m128i t = div255_1(_mm_mullo_epi16(d16, _mm_sub_epi16(k255, a)));
    return _mm_packus_epi16(_mm_add_epi16(s, t), z);
  };
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 v1 = _mm_add_ps(v, d);
    const __m128i s = _mm_packs_epi32(unit_words(v), unit_words(v1));
    v = _mm_add_ps(v1, d);
    const __m128i d16 =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)), z);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), blend(s, d16));
  }
  if (i < n) {
    const __m128i w = unit_words(v);
    const __m128i d16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(dst[i])), z);
    dst[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(blend(_mm_packs_epi32(w, w), d16)));
  }
}

// The texel in 16-bit lanes, twice.
inline __m128i texel16(std::uint32_t texel) {
  return _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(texel)), _mm_setzero_si128());
}

}  // namespace raster_kit::detail

// Four Catmull-Rom reads at once, one per lane, and the in-order sums of their results.
// Every lane keeps the scalar read's order of operations (`history_read_cubic_tap`), and
// the sums add their terms in the order a scalar loop adds them, so the lanes are bit-exact
// with the one-by-one reads.
#pragma once

#include <cstdint>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace fx_core {

// The cubic on four lanes: the neighbours oldest first (y2, y1, y0, ym1) and the fraction t.
[[gnu::always_inline]] inline __m128 cubic_of_rows(__m128 y2, __m128 y1, __m128 y0, __m128 ym1, __m128 t) {
  const __m128 half = _mm_set1_ps(0.5F);
  const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(y1, ym1));
  const __m128 c2 = _mm_sub_ps(
      _mm_add_ps(_mm_sub_ps(ym1, _mm_mul_ps(_mm_set1_ps(2.5F), y0)), _mm_mul_ps(_mm_set1_ps(2.0F), y1)),
      _mm_mul_ps(half, y2));
  const __m128 c3 = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(y2, ym1)),
                               _mm_mul_ps(_mm_set1_ps(1.5F), _mm_sub_ps(y0, y1)));
  return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, t), c2), t), c1), t), y0);
}

// The index of each read's newest neighbour in a line of `capacity` samples written next at
// `position`: position - whole, wrapped. True when all four reads have their neighbours
// side by side (2 <= index < capacity - 1). Needs 0 <= position < capacity, whole parts
// within 0 .. capacity, and a capacity that int32 indexes.
[[gnu::always_inline]] inline bool newest_neighbours(std::int32_t position, std::int32_t capacity,
                                                     __m128i whole, std::int32_t* index) {
  __m128i i0 = _mm_sub_epi32(_mm_set1_epi32(position), whole);
  i0 = _mm_add_epi32(i0, _mm_and_si128(_mm_cmplt_epi32(i0, _mm_setzero_si128()),
                                       _mm_set1_epi32(capacity)));
  const __m128i low = _mm_cmplt_epi32(i0, _mm_set1_epi32(2));
  const __m128i high = _mm_cmplt_epi32(i0, _mm_set1_epi32(capacity - 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), i0);
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(low, high))) == 0xF;
}

// Four reads from one line: read v's neighbours lie side by side around `newest[v]`
// (`newest_neighbours`), older toward lower indices; t holds the fractions.
[[gnu::always_inline]] inline __m128 cubic_reads(const float* samples, const std::int32_t* newest,
                                                 __m128 t) {
  __m128 rows[4];
  for (unsigned v = 0; v < 4; ++v) rows[v] = _mm_loadu_ps(samples + newest[v] - 2);  // y2 y1 y0 ym1
  _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
  return cubic_of_rows(rows[0], rows[1], rows[2], rows[3], t);
}

// Adds four left and four right terms to the running sums in lanes 0 (left) and 1 (right),
// term by term in lane order, left and right side by side. Lanes 2 and 3 carry nothing.
[[gnu::always_inline]] inline __m128 add_in_order(__m128 sum, __m128 left, __m128 right) {
  const __m128 lo = _mm_unpacklo_ps(left, right);  // l0 r0 l1 r1
  const __m128 hi = _mm_unpackhi_ps(left, right);  // l2 r2 l3 r3
  sum = _mm_add_ps(sum, lo);
  sum = _mm_add_ps(sum, _mm_movehl_ps(lo, lo));
  sum = _mm_add_ps(sum, hi);
  return _mm_add_ps(sum, _mm_movehl_ps(hi, hi));
}

}  // namespace fx_core

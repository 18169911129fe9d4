// The four-point cubic read on four lanes at once: the neighbours oldest first (y2, y1, y0,
// ym1) and the fraction t. The operations keep the scalar read's order, so every lane is
// bit-exact with it.
#pragma once

#include <xmmintrin.h>

namespace fx_core {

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

}  // namespace fx_core

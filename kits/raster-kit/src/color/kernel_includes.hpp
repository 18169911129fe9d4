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

}  // namespace raster_kit::detail

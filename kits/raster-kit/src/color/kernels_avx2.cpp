// Avx2 level: eight pixels per blend step in sixteen 16-bit lanes per half, 32 pixels per
// opaque store step. No FMA: the float work is the same scalar code as the other levels.
#include "color/kernel_includes.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace raster_kit::detail::avx2 {
namespace {

struct Ops {
  // NarrowRowsSse2 with four columns per register.
  static constexpr std::int64_t kNarrowColumns = 8;
  template <bool Wide>
  struct NarrowRows {
    __m256i lo[3], hi[3], step[3];
    explicit NarrowRows(const Setup& s) {
      for (std::size_t k = 0; k < 3; ++k) {
        const SetupEdge& e = s.edges[k];
        lo[k] = _mm256_add_epi64(_mm256_set1_epi64x(static_cast<std::int64_t>(first_value(e))),
                                 _mm256_set_epi64x(times(e, 3), times(e, 2), times(e, 1), 0));
        if constexpr (Wide) hi[k] = _mm256_add_epi64(lo[k], _mm256_set1_epi64x(times(e, 4)));
        step[k] = _mm256_set1_epi64x(e.y_step);
      }
    }
    std::uint32_t outside() const {
      const __m256i l = _mm256_or_si256(_mm256_or_si256(lo[0], lo[1]), lo[2]);
      std::uint32_t m = static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(l)));
      if constexpr (Wide) {
        const __m256i h = _mm256_or_si256(_mm256_or_si256(hi[0], hi[1]), hi[2]);
        m |= static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(h))) << 4;
      }
      return m;
    }
    void next_row() {
      for (std::size_t k = 0; k < 3; ++k) {
        lo[k] = _mm256_add_epi64(lo[k], step[k]);
        if constexpr (Wide) hi[k] = _mm256_add_epi64(hi[k], step[k]);
      }
    }
  };

  static __m256i div255(__m256i t) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(t, _mm256_set1_epi16(128)),
                              _mm256_set1_epi16(257));
  }
  static __m256i alpha16(__m256i x) {
    const __m256i m = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
                                       6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    return _mm256_shuffle_epi8(x, m);
  }
  // unpacklo/hi within each 128-bit half, and packus undoes exactly that order.
  static __m256i lo16(__m256i x) { return _mm256_unpacklo_epi8(x, _mm256_setzero_si256()); }
  static __m256i hi16(__m256i x) { return _mm256_unpackhi_epi8(x, _mm256_setzero_si256()); }
  static __m256i blend8(__m256i s, __m256i d) {
    const __m256i k255 = _mm256_set1_epi16(255);
    const __m256i ilo = _mm256_sub_epi16(k255, alpha16(lo16(s)));
    const __m256i ihi = _mm256_sub_epi16(k255, alpha16(hi16(s)));
    const __m256i rlo = div255(_mm256_mullo_epi16(lo16(d), ilo));
    const __m256i rhi = div255(_mm256_mullo_epi16(hi16(d), ihi));
    return _mm256_adds_epu8(s, _mm256_packus_epi16(rlo, rhi));
  }
  static __m256i modulate8(__m256i a, __m256i b16) {
    return _mm256_packus_epi16(div255(_mm256_mullo_epi16(lo16(a), b16)),
                               div255(_mm256_mullo_epi16(hi16(a), b16)));
  }
  static __m256i load(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(std::uint32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // Tails: four pixels in one 128-bit step, then one at a time. Masked loads and stores
  // would do it in one step, but they are microcoded on some processors, and the runs of
  // small triangles are mostly tail.
  static __m128i load4(const std::uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store4(std::uint32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static __m128i blend4(__m128i s, __m128i d) {
    return _mm256_castsi256_si128(blend8(_mm256_castsi128_si256(s), _mm256_castsi128_si256(d)));
  }
  static __m128i modulate4(__m128i a, __m256i b16) {
    return _mm256_castsi256_si128(modulate8(_mm256_castsi128_si256(a), b16));
  }

  static void fill(std::uint32_t* d, std::size_t n, std::uint32_t c) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(c));
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      store(d + i, v);
      store(d + i + 8, v);
      store(d + i + 16, v);
      store(d + i + 24, v);
    }
    for (; i < n; ++i) d[i] = c;
  }
  static void blend_solid(std::uint32_t* d, std::size_t n, std::uint32_t src) {
    const __m256i s = _mm256_set1_epi32(static_cast<int>(src));
    std::size_t i = 0;
    if ((src >> 24) == 0) {
      for (; i + 8 <= n; i += 8) store(d + i, _mm256_adds_epu8(load(d + i), s));
      if (i + 4 <= n) {
        store4(d + i, _mm_adds_epu8(load4(d + i), _mm256_castsi256_si128(s)));
        i += 4;
      }
    } else {
      const __m256i inv = _mm256_set1_epi16(static_cast<short>(255 - (src >> 24)));
      const auto one = [&](__m256i dv) {
        return _mm256_adds_epu8(s, _mm256_packus_epi16(div255(_mm256_mullo_epi16(lo16(dv), inv)),
                                                       div255(_mm256_mullo_epi16(hi16(dv), inv))));
      };
      for (; i + 8 <= n; i += 8) store(d + i, one(load(d + i)));
      if (i + 4 <= n) {
        store4(d + i, _mm256_castsi256_si128(one(_mm256_castsi128_si256(load4(d + i)))));
        i += 4;
      }
    }
    for (; i < n; ++i) d[i] = blend1(src, d[i]);
  }
  // Eight opaque sources are the result as they are, eight zero sources leave the
  // destination as it is (blend_over gives exactly that); layers are mostly one or the other.
  static void blend_run(const std::uint32_t* s, std::uint32_t* d, std::size_t n) {
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256i sv = load(s + i);
      if (_mm256_testc_si256(sv, opaque)) {
        store(d + i, sv);
      } else if (!_mm256_testz_si256(sv, sv)) {
        store(d + i, blend8(sv, load(d + i)));
      }
    }
    if (i + 4 <= n) {
      store4(d + i, blend4(load4(s + i), load4(d + i)));
      i += 4;
    }
    for (; i < n; ++i) d[i] = blend1(s[i], d[i]);
  }
  // pack_unit of two pixels' plane values (low and high half) in 32-bit lanes.
  static __m256i unit_words2(__m128 lo, __m128 hi) {
    const __m256 v = _mm256_set_m128(hi, lo);
    const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_cvttps_epi32(_mm256_min_ps(
        _mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)),
        _mm256_set1_ps(255.0f)));
  }
  // Four pixels per step, two per 128-bit half in 16-bit lanes (see gouraud_blend_run_sse2);
  // the plane values still advance one pixel at a time, so every value is the scalar one.
  template <bool Modulate>
  static void gouraud_run(__m128 v, __m128 dv, std::uint32_t texel, std::uint32_t* d,
                          std::size_t n) {
    const __m256i t16 = lo16(_mm256_set1_epi32(static_cast<int>(texel)));
    const __m256i k255 = _mm256_set1_epi16(255);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const __m128 v1 = _mm_add_ps(v, dv);
      const __m128 v2 = _mm_add_ps(v1, dv);
      const __m128 v3 = _mm_add_ps(v2, dv);
      // Halves: pixels 0 and 1, then 2 and 3, as the widened destination lies.
      __m256i s = _mm256_packs_epi32(unit_words2(v, v2), unit_words2(v1, v3));
      v = _mm_add_ps(v3, dv);
      if constexpr (Modulate) s = div255(_mm256_mullo_epi16(s, t16));
      const __m256i inv = _mm256_sub_epi16(k255, alpha16(s));
      const __m256i d16 = _mm256_cvtepu8_epi16(load4(d + i));
      const __m256i r = _mm256_add_epi16(s, div255(_mm256_mullo_epi16(d16, inv)));
      store4(d + i, _mm256_castsi256_si128(
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0b1000)));
    }
    // The last one to three pixels: two in one 128-bit register, then one.
    const __m128i t8 = _mm256_castsi256_si128(t16);
    const auto blend2 = [&](__m128i s, __m128i d16) {
      if constexpr (Modulate) s = div255_1(_mm_mullo_epi16(s, t8));
      const __m128i inv = _mm_sub_epi16(_mm256_castsi256_si128(k255),
                                        _mm256_castsi256_si128(alpha16(_mm256_castsi128_si256(s))));
      const __m128i r = _mm_add_epi16(s, div255_1(_mm_mullo_epi16(d16, inv)));
      return _mm_packus_epi16(r, r);
    };
    if (i + 2 <= n) {
      const __m128 v1 = _mm_add_ps(v, dv);
      const __m256i w = unit_words2(v, v1);
      v = _mm_add_ps(v1, dv);
      const __m128i s = _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
      const __m128i d16 =
          _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + i)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), blend2(s, d16));
      i += 2;
    }
    if (i < n) {
      const __m128i w = unit_words(v);
      const __m128i d16 = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(d[i])));
      d[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(blend2(_mm_packs_epi32(w, w), d16)));
    }
  }
  [[gnu::always_inline]] static void gouraud_blend_run(__m128 v, __m128 dv, std::uint32_t texel,
                                                       std::uint32_t* d, std::size_t n) {
    // The white texel (untextured shapes) leaves every byte as it is: no product to form.
    if (texel == 0xFFFFFFFFu) {
      gouraud_run<false>(v, dv, texel, d, n);
    } else {
      gouraud_run<true>(v, dv, texel, d, n);
    }
  }
  static void modulate_blend_run(const std::uint32_t* a, std::uint32_t b, std::uint32_t* d,
                                 std::size_t n) {
    const __m256i b16 = lo16(_mm256_set1_epi32(static_cast<int>(b)));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) store(d + i, blend8(modulate8(load(a + i), b16), load(d + i)));
    if (i + 4 <= n) {
      store4(d + i, blend4(modulate4(load4(a + i), b16), load4(d + i)));
      i += 4;
    }
    for (; i < n; ++i) d[i] = blend1(modulate1(a[i], b), d[i]);
  }
};

}  // namespace

#include "color/kernel_body.inc"

}  // namespace raster_kit::detail::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace raster_kit::detail {
const KernelSet& avx2_kernels(SubpixelGrid grid) { return avx2::kernels(grid); }
}  // namespace raster_kit::detail


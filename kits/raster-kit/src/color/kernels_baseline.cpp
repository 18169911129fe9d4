// Baseline level: SSE2, which every x86-64 processor has. Four pixels per blend step,
// eight per opaque store step.
#include "color/kernel_includes.hpp"

namespace raster_kit::detail::baseline {
namespace {

struct Ops {
  static constexpr std::int64_t kNarrowColumns = 4;
  template <bool Wide>
  using NarrowRows = NarrowRowsSse2<Wide>;

  // Rounded t / 255 in each 16-bit lane, for a product of two bytes: at most 65025, so adding 128
  // stays inside 16 bits. 127 gives 255 × 257 >> 16 = 0, while 128 gives 256 × 257 >> 16 = 1.
  static __m128i div255(__m128i t) {
    return _mm_mulhi_epu16(_mm_add_epi16(t, _mm_set1_epi16(128)), _mm_set1_epi16(257));
  }
  // Copies word 3 of each widened pixel, its alpha, over that pixel's four lanes, so one multiply
  // scales every channel.
  static __m128i alpha16(__m128i x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF);
  }
  // blend_over of four packed sources onto four packed destinations.
  static __m128i blend4(__m128i s, __m128i d) {
    const __m128i z = _mm_setzero_si128();
    const __m128i k255 = _mm_set1_epi16(255);
    const __m128i ilo = _mm_sub_epi16(k255, alpha16(_mm_unpacklo_epi8(s, z)));
    const __m128i ihi = _mm_sub_epi16(k255, alpha16(_mm_unpackhi_epi8(s, z)));
    const __m128i rlo = div255(_mm_mullo_epi16(_mm_unpacklo_epi8(d, z), ilo));
    const __m128i rhi = div255(_mm_mullo_epi16(_mm_unpackhi_epi8(d, z), ihi));
    // The source is added unscaled, so its colour must already be multiplied by its alpha. The
    // saturating add holds a channel at 255 where the sum would wrap.
    return _mm_adds_epu8(s, _mm_packus_epi16(rlo, rhi));
  }
  // `b16` must already be widened to 16-bit lanes with a pixel in each half, because both halves
  // of `a` are multiplied by it.
  static __m128i modulate4(__m128i a, __m128i b16) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = div255(_mm_mullo_epi16(_mm_unpacklo_epi8(a, z), b16));
    const __m128i hi = div255(_mm_mullo_epi16(_mm_unpackhi_epi8(a, z), b16));
    return _mm_packus_epi16(lo, hi);
  }
  static __m128i load(const std::uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(std::uint32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }

  static void fill(std::uint32_t* d, std::size_t n, std::uint32_t c) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(c));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      store(d + i, v);
      store(d + i + 4, v);
    }
    for (; i < n; ++i) d[i] = c;
  }
  static void blend_solid(std::uint32_t* d, std::size_t n, std::uint32_t src) {
    const __m128i s = _mm_set1_epi32(static_cast<int>(src));
    std::size_t i = 0;
    // With alpha 0 the inverse is 255, and d × 255 / 255 gives d back, so the blend reduces to a
    // saturating add of the colour bytes.
    if ((src >> 24) == 0) {
      for (; i + 4 <= n; i += 4) store(d + i, _mm_adds_epu8(load(d + i), s));
    } else {
      // Eight pixels per step in two independent halves, the inverse alpha set once.
      const __m128i z = _mm_setzero_si128();
      const __m128i inv = _mm_set1_epi16(static_cast<short>(255 - (src >> 24)));
      const auto one = [&](__m128i dv) {
        return _mm_adds_epu8(s, _mm_packus_epi16(div255(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, z), inv)),
                                                 div255(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, z), inv))));
      };
      for (; i + 8 <= n; i += 8) {
        const __m128i a = load(d + i), b = load(d + i + 4);
        store(d + i, one(a));
        store(d + i + 4, one(b));
      }
      // Four to seven pixels may remain after the wide loop; one more vector step leaves at most
      // three for the scalar loop.
      if (i + 4 <= n) {
        store(d + i, one(load(d + i)));
        i += 4;
      }
    }
    for (; i < n; ++i) d[i] = blend1(src, d[i]);
  }
  static void blend_run(const std::uint32_t* s, std::uint32_t* d, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) store(d + i, blend4(load(s + i), load(d + i)));
    // The tail goes pixel by pixel, so nothing beyond the n-th element is read or written.
    for (; i < n; ++i) d[i] = blend1(s[i], d[i]);
  }
  static void gouraud_blend_run(__m128 v, __m128 dv, std::uint32_t texel, std::uint32_t* d,
                                std::size_t n) {
    // The white texel (untextured shapes) leaves every byte as it is: no product to form.
    if (texel == 0xFFFFFFFFu) {
      gouraud_blend_run_sse2<false>(v, dv, texel16(texel), d, n);
    } else {
      gouraud_blend_run_sse2<true>(v, dv, texel16(texel), d, n);
    }
  }
  static void modulate_blend_run(const std::uint32_t* a, std::uint32_t b, std::uint32_t* d,
                                 std::size_t n) {
    const __m128i b16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(b)), _mm_setzero_si128());
    std::size_t i = 0;
    // Modulation comes first because blend4 takes its inverse alpha from the product, not from `a`
    // alone.
    for (; i + 4 <= n; i += 4) store(d + i, blend4(modulate4(load(a + i), b16), load(d + i)));
    for (; i < n; ++i) d[i] = blend1(modulate1(a[i], b), d[i]);
  }
};

}  // namespace

#include "color/kernel_body.inc"

}  // namespace raster_kit::detail::baseline

namespace raster_kit::detail {
const KernelSet& baseline_kernels(SubpixelGrid grid) { return baseline::kernels(grid); }
}  // namespace raster_kit::detail

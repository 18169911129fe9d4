// The texture sampler, inline so the per-pixel fill loops of every level call it without a
// call per pixel. Included before any per-level target switch, so it is baseline code.
#pragma once

#include <cmath>
#include <cstdint>

#include "pcm-core/numeric.hpp"
#include "raster-kit/pixel_surface.hpp"
#include "raster-kit/texture_cache.hpp"

namespace raster_kit::detail {

inline float wrap_unit(float s, TextureWrap wrap) {
  switch (wrap) {
    case TextureWrap::Repeat: {
      // fmod keeps the sign of s, so -0.25 stays -0.25 and is lifted to 0.75. A tiny negative s
      // can round up to exactly 1.0, which is why the nearest path still clamps its column and
      // row.
      float f = std::fmod(s, 1.0f);
      if (f < 0.0f) f += 1.0f;
      return f;
    }
    case TextureWrap::MirroredRepeat: {
      // One period is a forward and a backward run: 1.25 folds to 0.75, and -0.25 becomes 1.75,
      // then 0.25.
      float f = std::fmod(s, 2.0f);
      if (f < 0.0f) f += 2.0f;
      if (f > 1.0f) f = 2.0f - f;
      return f;
    }
    case TextureWrap::ClampToEdge:
    default:
      return min_num(1.0f, max_num(0.0f, s));
  }
}

// The integer counterpart of wrap_unit, for neighbours that fall outside the texture. The size
// must be above zero, as it is a divisor.
inline std::int64_t wrap_index(std::int64_t i, std::int64_t size, TextureWrap wrap) {
  switch (wrap) {
    case TextureWrap::Repeat: {
      const std::int64_t m = i % size;
      return m < 0 ? m + size : m;
    }
    case TextureWrap::MirroredRepeat: {
      const std::int64_t period = 2 * size;
      std::int64_t m = i % period;
      if (m < 0) m += period;
      // With size 4 the period is 8: index 4 gives 3 and index -1 becomes 7, then 0, so the edge
      // texel repeats once at each mirror.
      return m < period - 1 - m ? m : period - 1 - m;
    }
    case TextureWrap::ClampToEdge:
    default:
      return i < 0 ? 0 : (i > size - 1 ? size - 1 : i);
  }
}

// Does no bounds check: x and y must already be wrapped or clamped into the texture.
inline std::uint32_t texel_at(const RasterTexture& t, std::int64_t x, std::int64_t y) {
  return t.pixels[static_cast<std::size_t>(y) * t.width + static_cast<std::size_t>(x)];
}

inline std::uint32_t sample_texture_inline(const RasterTexture& t, float u, float v) {
  const bool repeat_linear = t.options.wrap == TextureWrap::Repeat &&
                             t.options.magnification == TextureFilter::Linear;
  // At the origin the nearest path lands on texel (0, 0), and with clamping or mirroring the
  // linear one reads that texel four times. Repeat with Linear differs, as index -1 wraps to the
  // far edge.
  if (u == 0.0f && v == 0.0f && !repeat_linear) return t.first_texel;

  const float tx = t.width_f * wrap_unit(u, t.options.wrap);
  const float ty = t.height_f * wrap_unit(v, t.options.wrap);

  if (t.options.magnification != TextureFilter::Linear) {
    std::int32_t col = pcm_core::saturate_cast<std::int32_t>(tx);
    std::int32_t row = pcm_core::saturate_cast<std::int32_t>(ty);
    col = col < 0 ? 0 : (col > t.last_column ? t.last_column : col);
    row = row < 0 ? 0 : (row > t.last_row ? t.last_row : row);
    return texel_at(t, col, row);
  }

  // Texel centres lie at half positions. With width 4 and u = 0.5, tx is 2 and px is 1.5, so
  // columns 1 and 2 weigh the same.
  const float px = tx - 0.5f;
  const float py = ty - 0.5f;
  const std::int32_t ix0 = pcm_core::saturate_cast<std::int32_t>(std::floor(px));
  const std::int32_t iy0 = pcm_core::saturate_cast<std::int32_t>(std::floor(py));
  const float fx = px - static_cast<float>(ix0);
  const float fy = py - static_cast<float>(iy0);
  const auto w = static_cast<std::int64_t>(t.width);
  const auto h = static_cast<std::int64_t>(t.height);
  const std::int64_t x0 = wrap_index(ix0, w, t.options.wrap);
  const std::int64_t y0 = wrap_index(iy0, h, t.options.wrap);
  const std::uint32_t p00 = texel_at(t, x0, y0);
  if (fx == 0.0f && fy == 0.0f) return p00;
  // Widened before adding 1, since ix0 may be saturated at the 32-bit maximum.
  const std::int64_t x1 = wrap_index(std::int64_t{ix0} + 1, w, t.options.wrap);
  const std::int64_t y1 = wrap_index(std::int64_t{iy0} + 1, h, t.options.wrap);
  const std::uint32_t p10 = texel_at(t, x1, y0);
  const std::uint32_t p01 = texel_at(t, x0, y1);
  const std::uint32_t p11 = texel_at(t, x1, y1);
  const float w11 = fx * fy;
  const float w10 = fx * (1.0f - fy);
  const float w01 = (1.0f - fx) * fy;
  const float w00 = (1.0f - fx) * (1.0f - fy);
  std::uint32_t out = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const float c00 = static_cast<float>(channel(p00, i)) / 255.0f;
    const float c10 = static_cast<float>(channel(p10, i)) / 255.0f;
    const float c01 = static_cast<float>(channel(p01, i)) / 255.0f;
    const float c11 = static_cast<float>(channel(p11, i)) / 255.0f;
    // Float addition is not associative: regrouping these terms can change the low bits and so a
    // rounded channel.
    const float c = w11 * c11 + (w10 * c10 + (w01 * c01 + w00 * c00));
    // The 0.5 makes a truncating cast round to nearest; full intensity gives 255.5, which the
    // outer minimum brings back to 255.
    const float s = min_num(255.0f, max_num(0.0f, min_num(1.0f, max_num(0.0f, c)) * 255.0f + 0.5f));
    out |= static_cast<std::uint32_t>(pcm_core::saturate_cast<std::uint8_t>(s)) << (8 * i);
  }
  return out;
}

}  // namespace raster_kit::detail

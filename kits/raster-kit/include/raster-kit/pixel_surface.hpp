// PixelSurface and the pixel arithmetic every fill kernel shares.
//
// A surface is a borrowed view of 32-bit premultiplied pixels, rows stored one after another
// (pixel (x, y) is word y × width + x). Byte 3 is alpha; bytes 0 to 2 are colour in the
// renderer's ChannelOrder, which the kernels never look at. Blending saturates instead of
// clamping to alpha, so a colour byte may exceed its alpha ("adds light").
#pragma once

#include <cassert>
#include <cstdint>
#include <expected>
#include <span>

#include "pcm-core/numeric.hpp"
#include "raster-kit/raster_error.hpp"

namespace raster_kit {

enum class ChannelOrder : std::uint8_t {
  Bgra,  // byte 0 blue: the editor's own X11 child window
  Rgba,  // byte 0 red: the host's frame surface
};

struct PixelSurface {
  std::uint32_t* pixels = nullptr;
  std::uint64_t len = 0;     // words the buffer holds (at least width × height)
  std::uint64_t width = 0;   // pixels per row, also the row stride
  std::uint64_t height = 0;  // rows

  // Words y × width + x0 .. y × width + x1 of one row. The rasterisers clip every run to
  // the surface first, so a bad range is a bug in the kit: checked in debug builds.
  std::span<std::uint32_t> row_span_mut(std::uint64_t y, std::uint64_t x0, std::uint64_t x1) {
    assert(x0 <= x1 && y < height && x1 <= width && y * width + x1 <= len);
    return {pixels + y * width + x0, static_cast<std::size_t>(x1 - x0)};
  }

  std::uint32_t& pixel_mut(std::uint64_t x, std::uint64_t y) {
    assert(x < width && y < height && y * width + x < len);
    return pixels[y * width + x];
  }
};

// A surface over a caller-owned buffer. Checks width, then height, then that the buffer
// holds width × height words (the kernels write without further checks).
std::expected<PixelSurface, RasterError> pixel_surface_new(std::uint32_t* pixels,
                                                           std::uint64_t len,
                                                           std::uint64_t width,
                                                           std::uint64_t height);

// a × b / 255 rounded to nearest, for bytes (no ties occur).
constexpr std::uint32_t mul_div255(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// The same value as the 16-bit lanes compute it: ((t + 128) × 257) >> 16.
constexpr std::uint32_t mul_div255_wide(std::uint32_t a, std::uint32_t b) {
  return ((a * b + 128) * 257) >> 16;
}

// fmax and fmin as IEEE maxNum/minNum: a NaN operand yields the other one. Written out so
// they compile to two instructions instead of a libm call.
constexpr float max_num(float a, float b) { return a > b ? a : (b == b ? b : a); }
constexpr float min_num(float a, float b) { return a < b ? a : (b == b ? b : a); }

// [0, 1] float to a byte: clamp (NaN gives 0), scale, round half up.
inline std::uint8_t unit_to_byte(float f) {
  const float c = min_num(max_num(f, 0.0f), 1.0f);
  const float s = min_num(max_num(c * 255.0f + 0.5f, 0.0f), 255.0f);
  return pcm_core::saturate_cast<std::uint8_t>(s);
}

constexpr std::uint32_t channel(std::uint32_t p, unsigned i) { return (p >> (8 * i)) & 0xFFu; }

// Byte-wise product of two premultiplied pixels.
constexpr std::uint32_t modulate(std::uint32_t texel, std::uint32_t colour) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 4; ++i) r |= mul_div255(channel(texel, i), channel(colour, i)) << (8 * i);
  return r;
}

// Premultiplied source-over with a saturating add.
constexpr std::uint32_t blend_over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t inv = 255 - (src >> 24);
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 4; ++i) {
    std::uint32_t v = channel(src, i) + mul_div255(channel(dst, i), inv);
    if (v > 255) v = 255;
    r |= v << (8 * i);
  }
  return r;
}

// Exchanges bytes 0 and 2 (red and blue).
constexpr std::uint32_t swap_red_blue(std::uint32_t p) {
  return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
}

}  // namespace raster_kit

// x11_pixel_layout: whether an X server's visual can show the renderer's pixels, and where
// each channel goes in an X pixel. With masks red 0xFF0000, green 0xFF00, blue 0xFF and
// least-significant-byte-first order, a Bgra renderer pixel already is the X pixel.
#pragma once

#include <cstdint>
#include <expected>

#include "raster-kit/raster_error.hpp"

namespace raster_kit {

struct X11Visual {
  std::uint8_t visual_class = 0;  // 4: TrueColor
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
};

struct X11PixmapFormat {
  std::uint8_t depth = 0;
  std::uint8_t bits_per_pixel = 0;
  std::uint8_t scanline_pad = 0;
};

struct X11PixelLayout {
  std::uint32_t alpha = 0;  // 1: 8 alpha bits in the bits the colour masks leave free
  std::uint32_t alpha_shift = 0;
  std::uint32_t red_shift = 0;
  std::uint32_t green_shift = 0;
  std::uint32_t blue_shift = 0;
  std::uint8_t depth = 0;       // 24 or 32
  std::uint8_t byte_order = 0;  // 0 least significant byte first, 1 most significant first
  friend bool operator==(const X11PixelLayout&, const X11PixelLayout&) = default;
};

// Every unsuitable visual gives the one UnsupportedVisual error.
std::expected<X11PixelLayout, RasterError> x11_pixel_layout(std::uint8_t depth,
                                                            const X11Visual& visual,
                                                            const X11PixmapFormat& format,
                                                            std::uint8_t byte_order);

}  // namespace raster_kit

/*
 * Turns an X11 visual and pixmap format into channel shifts for 32-bit pixels, or refuses with
 * UnsupportedVisual. Only TrueColor at depth 24 or 32 passes, with three separate eight-bit colour
 * masks.
 */
#include "raster-kit/x11_pixel_layout.hpp"

namespace raster_kit {
namespace {

std::uint32_t trailing_zeros(std::uint32_t v) {
  // __builtin_ctz is undefined for zero, so zero reports 32.
  return v == 0 ? 32u : static_cast<std::uint32_t>(__builtin_ctz(v));
}

bool eight_contiguous_bits(std::uint32_t mask) {
  // 0x00FF0000 shifts down to 0xFF and passes; the five-bit mask 0xF800 leaves 0x1F and fails.
  return mask != 0 && (mask >> trailing_zeros(mask)) == 0xFFu;
}

}  // namespace

std::expected<X11PixelLayout, RasterError> x11_pixel_layout(std::uint8_t depth,
                                                            const X11Visual& visual,
                                                            const X11PixmapFormat& format,
                                                            std::uint8_t byte_order) {
  const auto refuse = std::unexpected(RasterError{.kind = RasterErrorKind::UnsupportedVisual});
  constexpr std::uint8_t kTrueColor = 4;
  if ((depth != 24 && depth != 32) || visual.visual_class != kTrueColor ||
      format.depth != depth || format.bits_per_pixel != 32 ||
      (format.scanline_pad != 8 && format.scanline_pad != 16 && format.scanline_pad != 32) ||
      byte_order > 1) {
    return refuse;
  }
  const std::uint32_t r = visual.red_mask, g = visual.green_mask, b = visual.blue_mask;
  if (!eight_contiguous_bits(r) || !eight_contiguous_bits(g) || !eight_contiguous_bits(b)) {
    return refuse;
  }
  if (((g | b) & r) != 0 || (g & b) != 0) return refuse;
  const std::uint32_t all = r | g | b;
  X11PixelLayout layout;
  if (depth == 24) {
    if (all != 0xFFFFFFu) return refuse;
  } else {
    const std::uint32_t free_bits = ~all;
    layout.alpha_shift = trailing_zeros(free_bits);
    // The eight bits left over count as alpha only when contiguous. Masks covering 0x00FFFFFF
    // leave 0xFF000000, so the shift is 24; a split remainder is still accepted, with alpha 0.
    layout.alpha = layout.alpha_shift < 32 && (free_bits >> layout.alpha_shift) == 0xFFu ? 1 : 0;
    if (layout.alpha_shift >= 32) layout.alpha_shift = 32;
  }
  layout.red_shift = trailing_zeros(r);
  layout.green_shift = trailing_zeros(g);
  layout.blue_shift = trailing_zeros(b);
  layout.depth = depth;
  layout.byte_order = byte_order;
  return layout;
}

}  // namespace raster_kit

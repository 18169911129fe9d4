/*
 * Wraps a caller's words as a PixelSurface after checking that width × height pixels fit in them.
 * The checks run in a fixed order and the first failing one decides the error: a null pointer
 * whose length is also too short reports BufferTooShort, not NullBuffer.
 */
#include "pcm-core/numeric.hpp"
#include "raster-kit/pixel_surface.hpp"

namespace raster_kit {

std::expected<PixelSurface, RasterError> pixel_surface_new(std::uint32_t* pixels,
                                                           std::uint64_t len,
                                                           std::uint64_t width,
                                                           std::uint64_t height) {
  if (width == 0) return std::unexpected(RasterError{.kind = RasterErrorKind::ZeroWidth});
  if (height == 0) return std::unexpected(RasterError{.kind = RasterErrorKind::ZeroHeight});
  // A wrapped product could come out small and pass the length test below.
  const auto words = pcm_core::checked_mul(width, height);
  if (!words) {
    return std::unexpected(
        RasterError{.kind = RasterErrorKind::SurfaceTooLarge, .a = width, .b = height});
  }
  // A longer buffer passes, and its full length is kept in the surface.
  if (len < *words) {
    return std::unexpected(RasterError{
        .kind = RasterErrorKind::BufferTooShort, .a = len, .b = width, .c = height, .d = *words});
  }
  if (pixels == nullptr) return std::unexpected(RasterError{.kind = RasterErrorKind::NullBuffer});
  return PixelSurface{.pixels = pixels, .len = len, .width = width, .height = height};
}

}  // namespace raster_kit

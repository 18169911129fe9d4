/*
 * Turns a RasterError into text. The kind picks the message and also decides what the fields a to
 * f mean, so code that builds an error must fill them in the order its case prints them here.
 */
#include "raster-kit/raster_error.hpp"

#include <fmt/core.h>

namespace raster_kit {

std::string RasterError::display() const {
  switch (kind) {
    case RasterErrorKind::ZeroWidth:
      return "assertion failed: width > 0";
    case RasterErrorKind::ZeroHeight:
      return "assertion failed: height > 0";
    case RasterErrorKind::NullBuffer:
      return "pixel buffer is null";
    case RasterErrorKind::BufferTooShort:
      // A 4 × 4 surface over 10 words has a = 10, b = 4, c = 4 and d = 16.
      return fmt::format("pixel buffer holds {} words, a {} × {} surface needs {}", a, b, c, d);
    case RasterErrorKind::SurfaceTooLarge:
      return fmt::format("surface size {} × {} overflows", a, b);
    case RasterErrorKind::ImageSizeMismatch:
      return fmt::format("image holds {} pixels, not {} × {}", a, b, c);
    case RasterErrorKind::EmptyImage:
      return "texture image has no pixels";
    case RasterErrorKind::TextureTooLarge:
      return fmt::format("texture size {} × {} is outside 1..{} per side", a, b, kMaxTextureSide);
    case RasterErrorKind::PatchOutsideTexture:
      return fmt::format("patch {} × {} at ({}, {}) lies outside the {} × {} texture", a, b, c, d,
                         e, f);
    case RasterErrorKind::GenerationsExhausted:
      return "texture generations exhausted";
    case RasterErrorKind::IndexCountNotTriangles:
      return fmt::format("mesh index count {} is not a multiple of 3", a);
    case RasterErrorKind::IndexOutOfRange:
      return fmt::format("mesh index {} at position {} is beyond the {} vertices", a, b, c);
    case RasterErrorKind::UnsupportedVisual:
      return "unsupported X11 visual";
    case RasterErrorKind::ScaleNotPositive:
      return "assertion failed: pixels_per_point > 0.0";
    case RasterErrorKind::SurfaceLengthMismatch:
      return fmt::format("pixel buffer holds {} words, a {} × {} frame needs exactly {}", a, b, c,
                         d);
    case RasterErrorKind::FrameTooLarge:
      // The limits are literals in the text, so they must change together with the check that
      // raises this kind. Both matter: 8192 × 8192 passes per side but holds 67108864 pixels.
      return fmt::format("frame size {} × {} is over 8192 per side or 16777216 pixels", a, b);
  }
  // The switch has no default label, which lets a compiler warn about a kind without a case; a
  // value outside the cases ends here.
  return "unknown raster error";
}

}  // namespace raster_kit

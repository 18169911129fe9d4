// RasterError: why the software renderer refused an input that came from outside the kit
// (a surface size, a texture image or patch, a mesh index list, an X11 visual).
//
// Nothing in the kit aborts: every such refusal is a value, and the caller keeps running
// with what it had before (a refused upload leaves the texture cache unchanged).
#pragma once

#include <cstdint>
#include <string>

namespace raster_kit {

enum class RasterErrorKind : std::uint8_t {
  ZeroWidth,             // "assertion failed: width > 0"
  ZeroHeight,            // "assertion failed: height > 0"
  NullBuffer,            // a surface over no buffer
  BufferTooShort,        // the buffer holds fewer than width × height words
  SurfaceTooLarge,       // width × height does not fit in 64 bits
  ImageSizeMismatch,     // an image's pixel count is not width × height
  EmptyImage,            // a whole-image upload without pixels
  TextureTooLarge,       // a side above 32,768 texels
  PatchOutsideTexture,   // a patch that does not lie inside its texture
  GenerationsExhausted,  // "texture generations exhausted"
  IndexCountNotTriangles,  // a mesh index count that is not a multiple of 3
  IndexOutOfRange,       // a mesh index at or beyond the vertex count
  UnsupportedVisual,     // an X11 visual the renderer's pixels cannot be shown on
  ScaleNotPositive,      // "assertion failed: pixels_per_point > 0.0" (also NaN, infinity)
  SurfaceLengthMismatch,  // a frame surface whose length is not width × height
  FrameTooLarge,         // a frame over 8192 per side or 16,777,216 pixels
};

struct RasterError {
  RasterErrorKind kind = RasterErrorKind::ZeroWidth;
  // Values the message names; which ones depends on the kind (see display()).
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  std::uint64_t d = 0;
  std::uint64_t e = 0;
  std::uint64_t f = 0;

  std::string display() const;
};

// Largest texture side: keeps the sampler's 32-bit index arithmetic clear of overflow.
inline constexpr std::uint64_t kMaxTextureSide = 32768;

}  // namespace raster_kit

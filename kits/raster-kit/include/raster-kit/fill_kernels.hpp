// The fill kernels of one instruction-set level and grid: six triangle kernels, three
// rectangle kernels and the row composers they share. Every level gives the same bytes.
#pragma once

#include <cstdint>
#include <span>

#include "raster-kit/pixel_surface.hpp"
#include "raster-kit/raster_job.hpp"
#include "raster-kit/simd_level.hpp"
#include "raster-kit/texture_cache.hpp"

namespace raster_kit {

struct KernelSet {
  // Triangle kernels: draw nothing when the setup drops the triangle.
  void (*fill_solid_opaque)(PixelSurface&, const RasterJob&);
  void (*fill_solid_blend)(PixelSurface&, const RasterJob&);
  void (*fill_gouraud_opaque)(PixelSurface&, const RasterJob&);
  void (*fill_gouraud_blend)(PixelSurface&, const RasterJob&);
  void (*fill_textured_uniform)(PixelSurface&, const RasterJob&, const RasterTexture&);
  void (*fill_general)(PixelSurface&, const RasterJob&, const RasterTexture&);
  // Rectangle kernels (the job of the pair's first triangle); the same in both grids.
  void (*fill_rect_solid_opaque)(PixelSurface&, const RasterJob&);
  void (*fill_rect_solid_blend)(PixelSurface&, const RasterJob&);
  void (*fill_rect_textured)(PixelSurface&, const RasterTexture&, const RasterJob&);
  // blend_over(modulate(texel, colour), pixel) along two runs of equal length.
  void (*blend_row_texels)(std::span<const std::uint32_t> texels, std::uint32_t colour,
                           std::span<std::uint32_t> dst);
  // blend_over(src, dst) along two runs of equal length.
  void (*blend_row_over)(std::span<const std::uint32_t> src, std::span<std::uint32_t> dst);
};

// The kernels of a level (lowered to the best supported one if the processor lacks it).
const KernelSet& kernels_for(SimdLevel level, SubpixelGrid grid);

}  // namespace raster_kit

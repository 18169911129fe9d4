// The toolkit's painted frame as the software renderer takes it: one clipped mesh per draw
// command and a texture delta (the glyph atlas, other textures, frees). Colours are already
// premultiplied. The glue's vectors keep their capacity from frame to frame, so a steady
// frame allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster-kit/raster_renderer.hpp"
#include "ui-core/context.hpp"

namespace velt_kit {

struct FrameGlue {
  std::vector<raster_kit::ClippedPrimitive> primitives;  // the first `used` are this frame's
  std::size_t used = 0;
  raster_kit::TextureDelta delta;
  std::vector<std::vector<std::uint32_t>> upload_pixels;  // borrowed by delta.set
  std::vector<std::uint32_t> white{0xFFFFFFFFu};
  bool white_sent = false;  // the untextured commands' white texel is with the renderer
  std::vector<std::uint64_t> live_textures;  // uploaded and not freed; others draw white
};

// Fills the glue from one frame's output. Call it for every frame the renderer draws, in
// order: atlas patches build on the updates before them.
void glue_frame(FrameGlue& glue, const ui_core::FrameOutput& output);

// The primitives of the last glue_frame.
inline std::span<const raster_kit::ClippedPrimitive> glued_primitives(const FrameGlue& glue) {
  return {glue.primitives.data(), glue.used};
}

// A new renderer has no textures, and a refused frame may have left some out: the next
// frame sends the white texel again, and textures the toolkit does not send again draw white.
inline void glue_renderer_reset(FrameGlue& glue) {
  glue.white_sent = false;
  glue.live_textures.clear();
}

// The renderer's texture id of a toolkit texture (0, the white texel, stays 0).
raster_kit::TextureId glue_texture_id(std::uint64_t texture);

}  // namespace velt_kit

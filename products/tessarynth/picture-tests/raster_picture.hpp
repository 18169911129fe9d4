// The editor's pictures as a host sees them: frames of the views run in the harness, the glyph
// atlas kept as the renderer would hold it, the last frame through the glue and raster-kit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "raster-kit/raster_renderer.hpp"
#include "ui-core/painter.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"

namespace tessarynth_pictures {

// One frame of `ui`, folding its atlas update into `atlas`.
template <class Ui>
void frame_keeping_atlas(ui_harness::Harness& harness, Ui&& ui, ui_core::TextureUpdate& atlas) {
  const auto& out = harness.frame(ui);
  if (out.atlas_update) {
    EXPECT_TRUE(ui_core::apply_texture_update(atlas, *out.atlas_update));
  }
}

// The harness's last frame rasterised at width × height, with the atlas the frames built.
inline std::vector<std::uint32_t> rasterise_last(const ui_harness::Harness& harness, const ui_core::TextureUpdate& atlas,
                                                 std::uint32_t width, std::uint32_t height) {
  ui_core::FrameOutput settled = harness.last();
  settled.atlas_update = atlas;
  velt_kit::FrameGlue glue;
  velt_kit::glue_frame(glue, settled);
  std::vector<std::uint32_t> words(std::size_t{width} * height, 0u);
  raster_kit::RasterRenderer renderer = raster_kit::renderer_prepare(false);
  raster_kit::PixelSurface surface{words.data(), words.size(), width, height};
  EXPECT_TRUE(raster_kit::render_frame(renderer, surface, velt_kit::glued_primitives(glue), glue.delta, 1.0f));
  return words;
}

inline std::vector<std::uint8_t> as_bytes(std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// `frames` frames of `ui`, the last one rasterised: R, G, B, A bytes.
template <class Ui>
std::vector<std::uint8_t> settled_picture(ui_harness::Harness& harness, Ui&& ui, int frames, std::uint32_t width,
                                          std::uint32_t height) {
  ui_core::TextureUpdate atlas;
  for (int i = 0; i < frames; ++i) frame_keeping_atlas(harness, ui, atlas);
  return as_bytes(rasterise_last(harness, atlas, width, height));
}

}  // namespace tessarynth_pictures

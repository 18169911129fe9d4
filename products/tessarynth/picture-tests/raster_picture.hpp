// The editor's pictures as a host sees them: frames of the views run in the harness, the glyph
// atlas kept as the renderer would hold it, the last frame through the glue and raster-kit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "raster-kit/raster_renderer.hpp"
#include "tessarynth/editor/editor_view.hpp"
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

// A size the whole editor is pictured at: points, and the pixels per point of its frame.
struct PictureSize {
  int width, height;
  int scale = 1;
  std::uint32_t pixel_width() const { return static_cast<std::uint32_t>(width * scale); }
  std::uint32_t pixel_height() const { return static_cast<std::uint32_t>(height * scale); }
  // "1180x760", and "1180x760@2x" at scale 2.
  std::string name() const {
    std::string n = std::to_string(width) + "x" + std::to_string(height);
    if (scale != 1) n += "@" + std::to_string(scale) + "x";
    return n;
  }
};

// The opening size, the minimum, a larger window, and the opening size on a doubled display.
inline constexpr PictureSize kEditorPictureSizes[] = {
    {static_cast<int>(tessarynth::kDefaultViewWidth), static_cast<int>(tessarynth::kDefaultViewHeight)},
    {static_cast<int>(tessarynth::kMinViewWidth), static_cast<int>(tessarynth::kMinViewHeight)},
    {1280, 800},
    {static_cast<int>(tessarynth::kDefaultViewWidth), static_cast<int>(tessarynth::kDefaultViewHeight), 2},
};

inline void PrintTo(const PictureSize& size, std::ostream* out) { *out << size.name(); }

// A parameterised test's name for a picture size: "1180x760", "1180x760_2x".
inline std::string picture_size_test_name(const ::testing::TestParamInfo<PictureSize>& info) {
  std::string n = std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
  if (info.param.scale != 1) n += "_" + std::to_string(info.param.scale) + "x";
  return n;
}

// The harness's screen in points, and its pixels per point, for `size`.
inline void use_size(ui_harness::Harness& harness, PictureSize size) {
  harness.set_screen({{0, 0}, {static_cast<float>(size.width), static_cast<float>(size.height)}});
  harness.set_pixels_per_point(static_cast<float>(size.scale));
}

// The harness's last frame rasterised at width × height pixels, `scale` pixels per point,
// with the atlas the frames built.
inline std::vector<std::uint32_t> rasterise_last(const ui_harness::Harness& harness, const ui_core::TextureUpdate& atlas,
                                                 std::uint32_t width, std::uint32_t height, float scale = 1.0f) {
  ui_core::FrameOutput settled = harness.last();
  settled.atlas_update = atlas;
  velt_kit::FrameGlue glue;
  velt_kit::glue_frame(glue, settled);
  std::vector<std::uint32_t> words(std::size_t{width} * height, 0u);
  raster_kit::RasterRenderer renderer = raster_kit::renderer_prepare(false);
  raster_kit::PixelSurface surface{words.data(), words.size(), width, height};
  EXPECT_TRUE(raster_kit::render_frame(renderer, surface, velt_kit::glued_primitives(glue), glue.delta, scale));
  return words;
}

inline std::vector<std::uint8_t> as_bytes(std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// `frames` frames of `ui`, the last one rasterised at `size` (the harness set up with
// use_size): R, G, B, A bytes.
template <class Ui>
std::vector<std::uint8_t> settled_picture(ui_harness::Harness& harness, Ui&& ui, int frames, PictureSize size) {
  ui_core::TextureUpdate atlas;
  for (int i = 0; i < frames; ++i) frame_keeping_atlas(harness, ui, atlas);
  return as_bytes(rasterise_last(harness, atlas, size.pixel_width(), size.pixel_height(), static_cast<float>(size.scale)));
}

// The same at width × height, one pixel per point.
template <class Ui>
std::vector<std::uint8_t> settled_picture(ui_harness::Harness& harness, Ui&& ui, int frames, std::uint32_t width,
                                          std::uint32_t height) {
  return settled_picture(harness, ui, frames, PictureSize{static_cast<int>(width), static_cast<int>(height)});
}

}  // namespace tessarynth_pictures

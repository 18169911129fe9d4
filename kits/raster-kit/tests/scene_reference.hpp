// The editor scene drawn directly by pixman (one call per shape) and by cairo without
// antialiasing, into a8r8g8b8 words: the bytes of a Bgra renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_scenes.hpp"

namespace raster_kit::test_support {

void draw_scene_pixman(const EditorScene& scene, std::vector<std::uint32_t>& frame);
void draw_scene_cairo(const EditorScene& scene, std::vector<std::uint32_t>& frame);

// How many pixels differ between two frames.
std::size_t differing_pixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

}  // namespace raster_kit::test_support

// Shapes into ImGui draw lists (one per paint order), and draw lists back into plain data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "shape_data.hpp"
#include "text/glyph_atlas.hpp"

struct ImDrawList;

namespace ui_core {

// Caller holds the ImGui lock with the session's context current. `groups` (optional): the
// cached groups whose meshes, when not drawn in this pass, lend storage to placed groups'.
void tessellate(const std::array<ImDrawList*, 4>& lists, const std::vector<ShapeData>& shapes,
                const LayerTransforms& transforms, GlyphAtlas& atlas, const GroupMeshes* groups = nullptr);
// triangulate_polygon into the caller's buffers: index triples appended to `triangles`,
// `ring` is working space. Both keep their capacity for the next polygon.
void triangulate_into(std::span<const Vec2> points, std::vector<std::uint32_t>& ring, std::vector<std::uint32_t>& triangles);
void capture_lists(const std::array<ImDrawList*, 4>& lists, PaintedFrame& out);

}  // namespace ui_core

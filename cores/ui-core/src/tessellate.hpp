// Shapes into ImGui draw lists (one per paint order), and draw lists back into plain data.
#pragma once

#include <array>
#include <vector>

#include "shape_data.hpp"
#include "text/glyph_atlas.hpp"

struct ImDrawList;

namespace ui_core {

// Caller holds the ImGui lock with the session's context current.
void tessellate(const std::array<ImDrawList*, 4>& lists, const std::vector<ShapeData>& shapes,
                const LayerTransforms& transforms, GlyphAtlas& atlas);
void capture_lists(const std::array<ImDrawList*, 4>& lists, PaintedFrame& out);

}  // namespace ui_core

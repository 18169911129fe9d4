// A painted shape as the context keeps it until the pass is kept and tessellated.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "ui-core/painter.hpp"
#include "ui-core/text.hpp"

namespace ui_core {

struct ShapeData;

using LayerTransforms = std::unordered_map<LayerId, LayerTransform, LayerIdHash>;

// What only paths, meshes and slots carry, kept apart so that plain shapes stay small.
struct ShapeExtra {
  std::vector<Vec2> points;
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<ShapeData> slot;  // the shapes a filled slot holds
};

struct ShapeData {
  ShapeKind kind = ShapeKind::rect_filled;
  LayerId layer;
  Rect clip;
  Rect rect;
  Radii radii;
  Color color;       // fill (opacity applied)
  Stroke stroke;     // opacity applied
  StrokeKind stroke_kind = StrokeKind::inside;
  Vec2 a, b;
  float radius = 0.0f;
  bool closed = false;
  bool is_slot = false;
  Shadow shadow;
  std::uint64_t texture = 0;  // images
  std::shared_ptr<const LaidOutText> text;  // text shapes (kept here: no extra block per label)
  std::unique_ptr<ShapeExtra> extra;
};

}  // namespace ui_core

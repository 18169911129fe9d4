// A painted shape as the context keeps it until the pass is kept and tessellated.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kept_mesh.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/text.hpp"

namespace ui_core {

struct ShapeData;

// The kept tessellation of a cached group (Painter::cached_group).
struct GroupMesh {
  enum class State : std::uint8_t {
    pending,  // painted, not yet tessellated
    ready,    // replayed from here on
    refused,  // its shapes cannot be replayed: always painted
    stale     // the draw lists' settings changed: painted and kept again
  };
  State state = State::pending;
  // Kept with the colours painted (their vertices hold them; drawn in white), not recoloured.
  bool own_colours = false;
  bool placed = false;  // painted in its own coordinates (Painter::placed_group)
  std::uint64_t content = 0;  // what an own-coloured group was painted from
  std::vector<ShapeRecord> records;  // rects (and an own-coloured group's points) relative to the origin
  std::vector<bool> record_coloured; // the record takes the group's colour (else transparent)
  KeptMesh mesh;
};

// Cached groups by key (Context's table).
using GroupMeshes = std::unordered_map<std::uint64_t, std::shared_ptr<GroupMesh>>;

using LayerTransforms = std::unordered_map<LayerId, LayerTransform, LayerIdHash>;

// What only paths, meshes and slots carry, kept apart so that plain shapes stay small.
struct ShapeExtra {
  std::vector<Vec2> points;
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<LineSegment> lines;  // a batch of lines (a line shape with an extra block)
  std::uint32_t corners = 0;  // a batch of filled outlines of this many points each in `points`
  std::vector<ShapeData> slot;  // the shapes a filled slot holds
  std::shared_ptr<GroupMesh> group;  // a cached group: `slot` holds its shapes when painted
  Vec2 origin;
  // A placed group: `slot`'s shapes are in its own coordinates, clipped to `local_clip` while
  // painted, and drawn moved by `origin` under the slot's own clip.
  bool placed = false;
  Rect local_clip;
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
  std::uint32_t command = 0;  // Painter::own_command's tag: a change starts a draw command
  Shadow shadow;
  std::uint64_t texture = 0;  // images
  std::shared_ptr<const LaidOutText> text;  // text shapes (kept here: no extra block per label)
  std::unique_ptr<ShapeExtra> extra;
};

}  // namespace ui_core

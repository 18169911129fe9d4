// Shapes into ImGui draw lists (one per paint order), and draw lists back into plain data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shape_data.hpp"
#include "text/glyph_atlas.hpp"

struct ImDrawList;

namespace ui_core {

// A kept group's mesh drawn where it is stored instead of copied into a draw list: the list
// holds a one-vertex stand-in (a degenerate triangle, so its draw command keeps the clip and
// texture the group is drawn under), and the mesh is written in its place only when the
// frame's output is captured. Valid until the group is painted again (the next pass).
struct KeptDraw {
  const KeptMesh* mesh = nullptr;
  float x = 0.0f, y = 0.0f;       // where the mesh's origin lands
  std::uint32_t col = 0;          // ImGui colour the vertices' masks take
  float u = 0.0f, v = 0.0f;       // the white pixel's texture coordinates
  int vtx = 0, idx = 0;           // the stand-in's vertex and first index in its list
};
struct KeptDraws {
  std::array<std::vector<KeptDraw>, 4> lists;
  // The most each list held at once in the pass: a group kept and taken back out of a list
  // needed the room while it was tessellated.
  std::array<int, 4> peak_vertices{}, peak_indices{};
};

// What tessellation keeps from frame to frame for one context: its working buffers and the
// meshes of shapes it replays by size (a rounded fill, a dot, a shadow).
struct TessellationCache;
struct TessellationCacheDeleter {
  void operator()(TessellationCache* cache) const;
};
using TessellationCachePtr = std::unique_ptr<TessellationCache, TessellationCacheDeleter>;
TessellationCachePtr make_tessellation_cache();

// Caller holds the ImGui lock with the session's context current. `groups` (optional): the
// cached groups whose meshes, when not drawn in this pass, lend storage to placed groups'.
// `kept` is cleared and filled with the stand-ins' meshes, per list.
void tessellate(TessellationCache& cache, const std::array<ImDrawList*, 4>& lists, const std::vector<ShapeData>& shapes,
                const LayerTransforms& transforms, GlyphAtlas& atlas, const GroupMeshes* groups, KeptDraws& kept);
// triangulate_polygon into the caller's buffers: index triples appended to `triangles`,
// `ring` is working space. Both keep their capacity for the next polygon.
void triangulate_into(std::span<const Vec2> points, std::vector<std::uint32_t>& ring, std::vector<std::uint32_t>& triangles);
// The lists as plain data, each stand-in replaced by its kept mesh as a copy would have drawn it.
// With `by_reference`, an own-coloured mesh goes out as a PaintedMesh with a command of its own.
void capture_lists(const std::array<ImDrawList*, 4>& lists, const KeptDraws& kept, PaintedFrame& out,
                   bool by_reference = false);

}  // namespace ui_core

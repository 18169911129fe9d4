// One ImGui context per ui-core context. ImGui keeps its current context in one global, so
// every ImGui call runs under a process-wide lock with our context made current.
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "shape_data.hpp"
#include "tessellate.hpp"
#include "text/glyph_atlas.hpp"
#include "ui-core/input.hpp"

struct ImGuiContext;
struct ImDrawList;

namespace ui_core {

std::mutex& imgui_mutex();

class ImGuiSession {
 public:
  ImGuiSession();
  ~ImGuiSession();
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;

  // Starts an ImGui frame. The frame's events go to ImGui's own queue in the first pass only
  // (ImGui spreads a press and release of one frame over two of its frames itself).
  void begin_pass(const FrameInput& input, double delta_time, bool feed_events);
  // Ends the ImGui frame. A kept pass tessellates `shapes` into one draw list per paint
  // order (copied into `capture` when given) and renders; a discarded pass only ends.
  // `groups`: the context's cached groups, whose kept meshes not drawn in this pass lend
  // their storage to placed groups' meshes that need more room. `kept_meshes`: large
  // own-coloured kept meshes go into `capture` by reference (PaintedFrame::meshes).
  void end_pass(bool keep, const std::vector<ShapeData>& shapes, const LayerTransforms& transforms,
                GlyphAtlas& atlas, PaintedFrame* capture, const GroupMeshes* groups = nullptr,
                bool kept_meshes = false);
  std::size_t atlas_bytes() const;
  std::size_t draw_list_bytes() const;

 private:
  ImGuiContext* context_ = nullptr;
  std::array<ImDrawList*, 4> lists_{};
  KeptDraws kept_;  // the kept meshes the lists draw in place, of the last kept pass
  TessellationCachePtr tessellation_ = make_tessellation_cache();
  bool in_frame_ = false;
};

}  // namespace ui_core

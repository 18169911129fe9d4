// One ImGui context per ui-core context. ImGui keeps its current context in one global, so
// every ImGui call runs under a process-wide lock with our context made current.
#pragma once

#include <mutex>

#include "ui-core/input.hpp"

struct ImGuiContext;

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
  // Ends the ImGui frame; `keep` renders it, a discarded pass only ends it.
  void end_pass(bool keep);

 private:
  ImGuiContext* context_ = nullptr;
  bool in_frame_ = false;
};

}  // namespace ui_core

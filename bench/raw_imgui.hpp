// A raw ImGui context with the default font, outside the kit's contexts: the reference
// side of the UI benchmarks. Each use makes it current and restores the caller's context.
#pragma once

#include "imgui.h"

namespace bench {

class RawImGui {
 public:
  explicit RawImGui(ImVec2 display) {
    ImGui::SetCurrentContext(ref_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io_ = &io;
    ImGui::SetCurrentContext(previous_);
  }
  ~RawImGui() {
    ImGui::SetCurrentContext(ref_);
    ImGui::DestroyContext(ref_);
    ImGui::SetCurrentContext(previous_);
  }
  RawImGui(const RawImGui&) = delete;
  RawImGui& operator=(const RawImGui&) = delete;

  // Runs `body` with this context current.
  template <class Fn>
  void within(Fn&& body) {
    ImGui::SetCurrentContext(ref_);
    body();
    ImGui::SetCurrentContext(previous_);
  }
  // Runs `body` as one frame of this context.
  template <class Fn>
  void frame(Fn&& body) {
    within([&] {
      ImGui::NewFrame();
      body();
      ImGui::Render();
    });
  }
  ImGuiIO& io() { return *io_; }

 private:
  ImGuiContext* previous_ = ImGui::GetCurrentContext();
  ImGuiContext* ref_ = ImGui::CreateContext();
  ImGuiIO* io_ = nullptr;
};

}  // namespace bench

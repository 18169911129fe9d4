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

// A window at a fixed place and size without decoration: a pane of the reference frame.
inline void fixed_window(const char* name, ImVec2 at, ImVec2 size, ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | extra);
}

// A settings row as the kit lays it out: icon, label with its hint wrapped at 250, and the
// control 200 wide at the right.
template <class Control>
void settings_row(const char* label, const char* hint, Control&& control) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  dl->AddCircle({at.x + 8, at.y + 9}, 7.0f, IM_COL32(120, 140, 255, 255));
  ImGui::SetCursorScreenPos({at.x + 26, at.y});
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 250.0f);
  ImGui::TextUnformatted(label);
  if (hint) ImGui::TextDisabled("%s", hint);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 200.0f);
  ImGui::SetNextItemWidth(200.0f);
  control();
}

}  // namespace bench

// The plug-in editor's panes drawn with raw ImGui: the reference the editor benchmarks draw
// the same widgets with. Each piece stands for one view: the module cards (their screens
// through the screen canvas), the rack header, the polish console, the rails and the master
// panel. Call them inside a RawImGui frame.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "imgui.h"
#include "raw_imgui.hpp"
#include "raw_oled_curve.hpp"
#include "raw_screen_canvas.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "ui-core/color.hpp"
#include "ui-core/context.hpp"

namespace bench {

// A knob as arcs, its label and value under it; dragging it up raises the value.
inline void raw_knob(const char* label, float& v, float size = 72.0f) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float radius = size * 19.0f / 72.0f;
  ImGui::InvisibleButton(label, {size, size + 2.0f});
  if (ImGui::IsItemActive()) v = std::clamp(v - ImGui::GetIO().MouseDelta.y * 0.005f, 0.0f, 1.0f);
  const ImVec2 c{at.x + size * 0.5f, at.y + radius + 11.0f};
  dl->AddCircleFilled(c, radius, IM_COL32(40, 42, 52, 255));
  dl->PathArcTo(c, radius - 2.0f, 2.356f, 2.356f + 4.712f * v, 24);
  dl->PathStroke(IM_COL32(245, 158, 11, 255), 0, 3.0f);
  dl->AddText({at.x + 4, at.y + size - 20.0f}, IM_COL32(200, 200, 210, 255), label);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", static_cast<double>(v * 24.0f - 12.0f));
  dl->AddText({at.x + 4, at.y + size - 10.0f}, IM_COL32(150, 150, 160, 255), text);
}

// A level meter as the views draw it: its label, a rounded track with its outline, the
// peak and the level filled by zone (green, amber, red), a tick every 7 points and the clip
// box at the end.
inline void raw_level_meter(const char* label, float level, float peak, float length, float thickness = 8.0f) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::TextUnformatted(label);
  ImGui::SameLine(0.0f, 6.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float y = at.y + ImGui::GetTextLineHeight() * 0.5f, half = thickness * 0.5f;
  const ImU32 track = IM_COL32(36, 38, 46, 255);
  const ImVec2 lo{at.x, y - half}, hi{at.x + std::max(length - 7.0f, 8.0f), y + half};
  dl->AddRectFilled(lo, hi, track, 3.0f);
  dl->AddRect(lo, hi, IM_COL32(80, 84, 96, 255), 3.0f);
  const ImVec2 in_lo{lo.x + 1.5f, lo.y + 1.5f}, in_hi{hi.x - 1.5f, hi.y - 1.5f};
  const float w = in_hi.x - in_lo.x;
  const auto fill = [&](float v, int alpha) {
    constexpr float kStarts[] = {0.0f, 0.72f, 0.9f}, kEnds[] = {0.72f, 0.9f, 1.0f};
    constexpr ImU32 kColours[] = {IM_COL32(52, 211, 153, 0), IM_COL32(245, 158, 11, 0), IM_COL32(239, 68, 68, 0)};
    for (int z = 0; z < 3; ++z) {
      if (v <= kStarts[z]) continue;
      dl->AddRectFilled({in_lo.x + kStarts[z] * w, in_lo.y}, {in_lo.x + std::min(kEnds[z], v) * w, in_hi.y},
                        kColours[z] | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT), 1.0f);
    }
  };
  fill(peak, 87);
  fill(level, 255);
  for (float x = in_lo.x + 7.0f; x < in_hi.x - 2.0f; x += 7.0f) dl->AddLine({x, in_lo.y}, {x, in_hi.y}, track);
  dl->AddRectFilled({at.x + length - 5.0f, y - half}, {at.x + length, y + half}, track, 2.0f);
  ImGui::Dummy({length, thickness});
}

// The side pane's two tabs.
inline void raw_side_tabs() {
  ImGui::Button("Voices");
  ImGui::SameLine();
  ImGui::Button("Modules");
}

// The rack header: Add FX, reset, open or close every drawer, the chain count.
inline void raw_rack_header(const char* summary) {
  ImGui::Button("+ Add FX");
  ImGui::SameLine();
  ImGui::SmallButton("R");
  ImGui::SameLine();
  ImGui::SmallButton("^");
  ImGui::SameLine();
  ImGui::TextUnformatted(summary);
}

// The module cards of a chain: a header row (grip, switch, name, two buttons), the screen
// drawn as the views draw it, and a knob per main parameter.
struct RawModuleCards {
  std::vector<float> values = std::vector<float>(tessarynth_engine::kModuleCount * 18, 0.5f);
  ui_core::Context idle;  // lends the screen drawings their clip painters and language
  RawScreenCanvas canvas;
  tessarynth_engine::RackState rack = tessarynth_engine::default_rack_state();

  // The first `count` kinds, in kind order.
  void draw(int count) {
    namespace te = tessarynth_engine;
    for (int k = 0; k < count; ++k) {
      const te::ModuleDescriptor& d = te::module_descriptor(te::kind_at(static_cast<std::size_t>(k)));
      ImGui::PushID(k);
      ImGui::BeginChild("card", {0, 0}, ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
      ImGui::Button("::", {12, 24});
      ImGui::SameLine();
      ImGui::Button("on", {34, 22});
      ImGui::SameLine();
      const std::string name(d.name);
      ImGui::Selectable(name.c_str(), false, 0, {ImGui::GetContentRegionAvail().x - 52, 24});
      ImGui::SameLine();
      ImGui::SmallButton("r");
      ImGui::SameLine();
      ImGui::SmallButton("x");
      const ImVec2 at = ImGui::GetCursorScreenPos();
      canvas.begin(ImGui::GetWindowDrawList());
      const auto kind = static_cast<std::uint8_t>(k);
      tessarynth::paint_module_screen_on(canvas, idle, ui_core::Rect::from_min_size({at.x, at.y}, {184, 84}), kind,
                                         te::module_values(rack, te::kind_at(static_cast<std::size_t>(k))),
                                         tessarynth::parse_module_colour(d.colour), tessarynth::ModuleScreenMeter{}, 0.0f,
                                         true);
      canvas.end();
      ImGui::Dummy({184, 84});
      ImGui::SameLine();
      ImGui::BeginGroup();
      for (std::size_t i = 0; i < d.params.size(); ++i) {
        const std::string label(d.params[i].label);
        if (i % 5 != 0) ImGui::SameLine();
        raw_knob(label.c_str(), values[static_cast<std::size_t>(k) * 18 + i]);
      }
      ImGui::EndGroup();
      ImGui::EndChild();
      ImGui::PopID();
    }
  }
};

// The polish console: title, badge and four looks; the tone curve's screen (grid, the
// 48-point curve, the level bar) beside four macro dials.
struct RawPolishConsole {
  std::array<float, 4> macros{0.45f, 0.55f, 0.5f, 0.42f};
  std::array<ui_core::Vec2, 48> points{};

  void draw() {
    ImGui::BeginChild("polish", {0, 0}, ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 at = ImGui::GetCursorScreenPos();
    dl->AddCircle({at.x + 8, at.y + 8}, 7.0f, IM_COL32(168, 85, 247, 255));
    ImGui::Dummy({16, 16});
    ImGui::SameLine();
    ImGui::TextUnformatted("Vocal Polish Console");
    ImGui::SameLine();
    at = ImGui::GetCursorScreenPos();
    const char* badge = "DE-MUD · DE-ESS · AIR";
    const ImVec2 size = ImGui::CalcTextSize(badge);
    dl->AddRectFilled(at, {at.x + size.x + 12, at.y + 17}, IM_COL32(34, 211, 238, 36), 8.0f);
    dl->AddText({at.x + 6, at.y + 2}, IM_COL32(34, 211, 238, 255), badge);
    ImGui::Dummy({size.x + 12, 17});
    for (const char* look : {"Lead", "Pop Gloss", "Velvet R&B", "Podcast"}) {
      ImGui::SameLine();
      ImGui::SmallButton(look);
    }
    // The screen.
    at = ImGui::GetCursorScreenPos();
    const ImVec2 end{at.x + 204, at.y + 68};
    dl->AddRectFilled(at, end, IM_COL32(10, 14, 21, 255), 8.0f);
    dl->AddRect(at, end, IM_COL32(12, 72, 81, 255), 8.0f);
    const ImVec2 lo{at.x + 8, at.y + 8}, hi{end.x - 8, end.y - 9};
    const ImU32 grid = IM_COL32(18, 24, 32, 255);
    for (int i = 1; i < 4; ++i) {
      const float x = lo.x + (hi.x - lo.x) * static_cast<float>(i) / 4.0f;
      dl->AddLine({x, lo.y}, {x, hi.y}, grid);
    }
    dl->AddLine({lo.x, (lo.y + hi.y) * 0.5f}, {hi.x, (lo.y + hi.y) * 0.5f}, grid);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const float x = static_cast<float>(i) / static_cast<float>(points.size() - 1);
      const float d = (x - 0.58f) / 0.09f;
      const float y = 0.36f + 0.3f * macros[0] * std::exp(-(x - 0.16f) * (x - 0.16f) / 0.01f) + 0.26f * macros[1] * std::exp(-d * d);
      points[i] = {lo.x + x * (hi.x - lo.x), hi.y - y * (hi.y - lo.y)};
    }
    raw_oled_curve(dl, points, IM_COL32(251, 146, 60, 255), IM_COL32(34, 211, 238, 255), 0.9f, 2.2f, 0.45f);
    dl->AddLine({lo.x, end.y - 4.5f}, {hi.x, end.y - 4.5f}, grid, 2.0f);
    ImGui::Dummy({204, 68});
    ImGui::SameLine();
    ImGui::BeginGroup();
    const char* labels[] = {"Warmth", "Clarity", "De-Ess", "Air"};
    for (std::size_t i = 0; i < macros.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      raw_knob(labels[i], macros[i], 56.0f);
    }
    ImGui::EndGroup();
    ImGui::EndChild();
  }
};

// The empty chain's notice: an icon, a title and a wrapped line.
inline void raw_empty_state(const char* title, const char* body) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float mid = at.x + ImGui::GetContentRegionAvail().x * 0.5f;
  dl->AddCircleFilled({mid, at.y + 24}, 18.0f, IM_COL32(40, 42, 52, 255));
  dl->AddCircle({mid, at.y + 24}, 10.0f, IM_COL32(150, 150, 160, 255), 0, 1.5f);
  ImGui::Dummy({0, 52});
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(title).x) * 0.5f);
  ImGui::TextUnformatted(title);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
  ImGui::TextDisabled("%s", body);
  ImGui::PopTextWrapPos();
}

// The voices rail: the search field, the category chips, Save with import and export, and
// the list (a caption and a row per voice) in its scroll area.
struct RawVoicesRail {
  std::array<char, 64> search{};
  int category = 0;

  void draw(std::span<const std::string> voices, int selected) {
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputTextWithHint("##search", "Find a vocal preset", search.data(), search.size());
    int i = 0;
    for (const char* chip : {"All", "Pop", "R&B", "Rock", "Voice", "Choir", "FX"}) {
      if (i > 0 && i != 5) ImGui::SameLine();
      if (ImGui::Selectable(chip, category == i, 0, {ImGui::CalcTextSize(chip).x + 12, 19})) category = i;
      ++i;
    }
    ImGui::Button("Save");
    ImGui::SameLine();
    ImGui::SmallButton("In");
    ImGui::SameLine();
    ImGui::SmallButton("Out");
    ImGui::BeginChild("voices");
    ImGui::TextDisabled("YOURS");
    ImGui::TextDisabled("none yet");
    char caption[32];
    std::snprintf(caption, sizeof caption, "FACTORY (%zu)", voices.size());
    ImGui::TextDisabled("%s", caption);
    for (std::size_t v = 0; v < voices.size(); ++v)
      ImGui::Selectable(voices[v].c_str(), static_cast<int>(v) == selected, 0, {0, 27});
    ImGui::EndChild();
  }
};

// The studio rail: the output section (the level slider, the peak guard's row, the two
// meters, gain reduction and peak) and the signal flow from the input through the chain's
// nodes to the output.
struct RawStudioRail {
  float level = 0.0f;
  float out = 0.55f, in = 0.3f;

  void draw(std::span<const std::string> nodes) {
    ImGui::TextDisabled("Output");
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::SliderFloat("Level", &level, -24.0f, 12.0f, "%+.1f dB");
    ImGui::Selectable("Peak Guard", false, 0, {0, 26});
    raw_level_meter("OUT", out, 0.7f, ImGui::GetContentRegionAvail().x - 36.0f);
    raw_level_meter("IN", in, in, ImGui::GetContentRegionAvail().x - 36.0f);
    ImGui::TextDisabled("Gain reduction");
    ImGui::SameLine(ImGui::GetContentRegionMax().x - 50.0f);
    ImGui::TextUnformatted("0.0 dB");
    ImGui::Separator();
    ImGui::TextDisabled("Peak");
    ImGui::SameLine(ImGui::GetContentRegionMax().x - 70.0f);
    ImGui::TextUnformatted("-4.0 dBFS");
    ImGui::Dummy({0, 12});
    ImGui::TextDisabled("Signal flow");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto node = [&](const char* label, ImU32 colour) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float w = ImGui::GetContentRegionAvail().x;
      dl->AddRectFilled(at, {at.x + w, at.y + 18}, IM_COL32(24, 26, 34, 255), 3.0f);
      dl->AddRect(at, {at.x + w, at.y + 18}, colour, 3.0f);
      dl->AddText({at.x + (w - ImGui::CalcTextSize(label).x) * 0.5f, at.y + 2}, colour, label);
      ImGui::Dummy({w, 18});
      const ImVec2 below = ImGui::GetCursorScreenPos();
      dl->AddLine({below.x + w * 0.5f, below.y - 4}, {below.x + w * 0.5f, below.y + 4}, colour, 1.0f);
    };
    node("MIC IN", IM_COL32(34, 211, 238, 255));
    if (nodes.empty()) ImGui::TextDisabled("Empty chain");
    for (const std::string& n : nodes) node(n.c_str(), IM_COL32(150, 150, 160, 255));
    node("MASTER OUT", IM_COL32(168, 85, 247, 255));
  }
};

}  // namespace bench

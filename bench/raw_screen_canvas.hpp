// A module screen's shapes written straight into an ImGui draw list: the raw reference the
// editor benchmarks draw the same screens with.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "imgui.h"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "ui-core/color.hpp"

namespace bench {

// The screens' shapes written straight into a draw list, clip rectangles pushed as they change.
struct RawScreenCanvas final : tessarynth::ScreenCanvas {
  // Borrowed from the caller; begin() must set it before any shape is drawn.
  ImDrawList* dl = nullptr;
  ui_core::Rect current{};
  // True while this canvas has a clip rectangle of its own on the list's stack; there is at most
  // one at a time.
  bool pushed = false;
  void begin(ImDrawList* list) {
    dl = list;
    pushed = false;
  }
  // Pops the last shape's clip so the list's stack is as begin() found it. Call it once per
  // begin(), since the flag is only reset there.
  void end() {
    if (pushed) dl->PopClipRect();
  }
  void clip(ui_core::Rect r) {
    // Consecutive shapes with the same clip share one push, which saves draw commands.
    if (pushed && r == current) return;
    // The old clip goes first because the push intersects with the top of the stack: the new one
    // must be cut by the caller's clip, not by the previous shape's.
    if (pushed) dl->PopClipRect();
    dl->PushClipRect({r.min.x, r.min.y}, {r.max.x, r.max.y}, true);
    current = r;
    pushed = true;
  }
  static ImVec2 v(ui_core::Vec2 p) { return {p.x, p.y}; }
  void mesh(ui_core::Rect c, std::span<const ui_core::MeshVertex> vertices, std::span<const std::uint32_t> indices) override {
    clip(c);
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    dl->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
    // The mesh's indices count from its own first vertex, so each is shifted by where the list's
    // numbering stands after the reserve and before the vertices are written.
    const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    for (const ui_core::MeshVertex& x : vertices) dl->PrimWriteVtx(v(x.position), uv, ui_core::to_imgui(x.color));
    for (const std::uint32_t i : indices) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
  }
  void rect_filled(ui_core::Rect c, ui_core::Rect r, std::uint8_t radius, ui_core::Color colour) override {
    clip(c);
    dl->AddRectFilled(v(r.min), v(r.max), ui_core::to_imgui(colour), radius);
  }
  void rect_stroke(ui_core::Rect c, ui_core::Rect r, std::uint8_t radius, float width, ui_core::Color colour) override {
    clip(c);
    // ImGui strokes along the edge it is given, so each side moves in by half the width to keep
    // the line inside r; a width of 2 moves it by 1.
    const float h = width * 0.5f;
    dl->AddRect({r.min.x + h, r.min.y + h}, {r.max.x - h, r.max.y - h}, ui_core::to_imgui(colour), radius, 0, width);
  }
  void circle_filled(ui_core::Rect c, ui_core::Vec2 centre, float radius, ui_core::Color colour) override {
    clip(c);
    dl->AddCircleFilled(v(centre), radius, ui_core::to_imgui(colour));
  }
  void circle_stroke(ui_core::Rect c, ui_core::Vec2 centre, float radius, float width, ui_core::Color colour) override {
    clip(c);
    // Zero segments lets ImGui choose the count from the radius.
    dl->AddCircle(v(centre), radius, ui_core::to_imgui(colour), 0, width);
  }
  void polyline(ui_core::Rect c, std::span<const ui_core::Vec2> points, float width, ui_core::Color colour) override {
    clip(c);
    if (points.size() == 2) {
      dl->AddLine(v(points[0]), v(points[1]), ui_core::to_imgui(colour), width);
      return;
    }
    // A fixed buffer avoids allocating per line; it holds 64 points, so a line of 100 is drawn
    // only up to its 64th.
    std::array<ImVec2, 64> pts{};
    const std::size_t n = std::min(points.size(), pts.size());
    for (std::size_t i = 0; i < n; ++i) pts[i] = v(points[i]);
    // Without the closed flag the last point isn't joined back to the first.
    dl->AddPolyline(pts.data(), static_cast<int>(n), ui_core::to_imgui(colour), ImDrawFlags_None, width);
  }
};

}  // namespace bench

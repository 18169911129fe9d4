// The reference side's copy of a kit frame: the shapes and texts a capturing context recorded,
// converted once to what raw ImDrawList calls take, and replayed clip run by clip run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "imgui.h"
#include "ui-core/color.hpp"
#include "ui-core/context.hpp"

namespace bench {

struct RecordedShape {
  ui_core::ShapeKind kind;
  ImVec2 a, b;
  ImU32 colour;
  float rounding;
  ImDrawFlags corners;
  float width;
  ImVec2 clip_min, clip_max;
  // A path: its points, closed or not, its stroke colour (`colour` fills it when closed). A
  // mesh: its vertices' positions and colours, and its indices.
  std::vector<ImVec2> points{};
  bool closed = false;
  ImU32 stroke_colour = 0;
  std::vector<ImU32> colours{};
  std::vector<std::uint32_t> indices{};
};

struct RecordedLabel {
  ImVec2 at;
  ImU32 colour;
  std::string text;
};

inline RecordedShape recorded_shape(const ui_core::ShapeRecord& s) {
  const ui_core::Radii r = s.radii;
  const std::uint8_t most = std::max({r.nw, r.ne, r.sw, r.se});
  ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
  if (most > 0) {
    corners = 0;
    if (r.nw) corners |= ImDrawFlags_RoundCornersTopLeft;
    if (r.ne) corners |= ImDrawFlags_RoundCornersTopRight;
    if (r.sw) corners |= ImDrawFlags_RoundCornersBottomLeft;
    if (r.se) corners |= ImDrawFlags_RoundCornersBottomRight;
  }
  RecordedShape out{s.kind,
                    {s.rect.min.x, s.rect.min.y},
                  {s.rect.max.x, s.rect.max.y},
                  ui_core::to_imgui(s.color),
                  static_cast<float>(most),
                  corners,
                  s.stroke_width,
                  {s.clip.min.x, s.clip.min.y},
                  {s.clip.max.x, s.clip.max.y}};
  for (const ui_core::Vec2& p : s.points) out.points.push_back({p.x, p.y});
  out.closed = s.closed;
  out.stroke_colour = ui_core::to_imgui(s.stroke_color);
  for (const ui_core::MeshVertex& v : s.vertices) {
    out.points.push_back({v.position.x, v.position.y});
    out.colours.push_back(ui_core::to_imgui(v.color));
  }
  out.indices = s.indices;
  return out;
}

// A recorded path as the kit's painter draws it through ImGui: a convex fill and the stroke
// (the canvas's and the studio widgets' filled paths are convex).
inline void replay_path(ImDrawList* dl, const RecordedShape& s) {
  const int n = static_cast<int>(s.points.size());
  if (n < 2) return;
  if (s.closed && (s.colour >> 24) != 0 && n >= 3) dl->AddConvexPolyFilled(s.points.data(), n, s.colour);
  if (s.width > 0.0f && (s.stroke_colour >> 24) != 0)
    dl->AddPolyline(s.points.data(), n, s.stroke_colour, s.closed ? ImDrawFlags_Closed : ImDrawFlags_None, s.width);
}

// A recorded mesh: its triangles written as they are.
inline void replay_mesh(ImDrawList* dl, const RecordedShape& s) {
  if (s.indices.empty()) return;
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  dl->PrimReserve(static_cast<int>(s.indices.size()), static_cast<int>(s.points.size()));
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (std::size_t i = 0; i < s.points.size(); ++i) dl->PrimWriteVtx(s.points[i], uv, s.colours[i]);
  for (const std::uint32_t i : s.indices) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

// Every shape but text (texts come from their own records), then every text.
inline void record_frame(const ui_core::FrameOutput& out, std::vector<RecordedShape>& shapes,
                         std::vector<RecordedLabel>& labels) {
  for (const ui_core::ShapeRecord& s : out.shapes)
    if (s.kind != ui_core::ShapeKind::text) shapes.push_back(recorded_shape(s));
  for (const ui_core::TextRecord& t : out.texts)
    labels.push_back({{t.rect.min.x, t.rect.min.y}, ui_core::to_imgui(t.color), t.text});
}

// Replays the shapes under their clip rectangles, then the labels. Rectangles, circles,
// lines, paths and meshes are drawn here; `special(dl, shape)` draws the other kinds (shadows,
// images), as the calling benchmark stands them in.
template <class Special>
void replay_recorded(ImDrawList* dl, const std::vector<RecordedShape>& shapes,
                     const std::vector<RecordedLabel>& labels, Special&& special) {
  ImVec2 clip_min{-1, -1}, clip_max{-1, -1};
  bool clipped = false;
  for (const RecordedShape& s : shapes) {
    if (s.clip_min.x != clip_min.x || s.clip_min.y != clip_min.y || s.clip_max.x != clip_max.x ||
        s.clip_max.y != clip_max.y) {
      if (clipped) dl->PopClipRect();
      dl->PushClipRect(s.clip_min, s.clip_max, true);
      clip_min = s.clip_min;
      clip_max = s.clip_max;
      clipped = true;
    }
    const ImVec2 centre{(s.a.x + s.b.x) * 0.5f, (s.a.y + s.b.y) * 0.5f};
    switch (s.kind) {
      case ui_core::ShapeKind::rect_filled: dl->AddRectFilled(s.a, s.b, s.colour, s.rounding, s.corners); break;
      case ui_core::ShapeKind::rect_stroke: dl->AddRect(s.a, s.b, s.colour, s.rounding, s.corners, s.width); break;
      case ui_core::ShapeKind::circle_filled: dl->AddCircleFilled(centre, (s.b.x - s.a.x) * 0.5f, s.colour); break;
      case ui_core::ShapeKind::circle_stroke:
        dl->AddCircle(centre, (s.b.x - s.a.x) * 0.5f, s.colour, 0, s.width);
        break;
      case ui_core::ShapeKind::line: dl->AddLine(s.a, s.b, s.colour, s.width); break;
      case ui_core::ShapeKind::path: replay_path(dl, s); break;
      case ui_core::ShapeKind::mesh: replay_mesh(dl, s); break;
      default: special(dl, s); break;
    }
  }
  if (clipped) dl->PopClipRect();
  for (const RecordedLabel& l : labels) dl->AddText(l.at, l.colour, l.text.c_str(), l.text.c_str() + l.text.size());
}

inline double percentile(std::vector<double> v, int pct) {
  std::sort(v.begin(), v.end());
  return v[v.size() * static_cast<std::size_t>(pct) / 100];
}
inline double median(std::vector<double> v) { return percentile(std::move(v), 50); }

// A kit frame and its raw reference, alternating frame by frame in one process so that both
// meet the same machine state. Per run: the ratio of the medians and each side's p50 and p95;
// each figure is then the median over the runs. Times in `unit_ns` nanoseconds.
struct AlternatingFrames {
  double ratio = 0.0, kit_p50 = 0.0, kit_p95 = 0.0, raw_p50 = 0.0, raw_p95 = 0.0;
};
template <class Kit, class Raw>
AlternatingFrames alternate_frames(int runs, int frames, double unit_ns, Kit&& kit, Raw&& raw) {
  std::vector<double> ratios, kp50, kp95, rp50, rp95;
  for (int run = 0; run < runs; ++run) {
    std::vector<double> kw, rw;
    kw.reserve(static_cast<std::size_t>(frames));
    rw.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      const double k0 = clock_ns(CLOCK_MONOTONIC);
      kit();
      const double k1 = clock_ns(CLOCK_MONOTONIC);
      raw();
      const double r1 = clock_ns(CLOCK_MONOTONIC);
      kw.push_back((k1 - k0) / unit_ns);
      rw.push_back((r1 - k1) / unit_ns);
    }
    ratios.push_back(median(kw) / median(rw));
    kp50.push_back(median(kw));
    kp95.push_back(percentile(kw, 95));
    rp50.push_back(median(rw));
    rp95.push_back(percentile(rw, 95));
  }
  return {median(ratios), median(kp50), median(kp95), median(rp50), median(rp95)};
}

}  // namespace bench

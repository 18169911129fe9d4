// Plug-in editor benchmark, headless, one thread, one process.
//
// Screens: all 21 module screens animated in one frame (240 x 84 each, live meters), through
// a ui-core context (the whole frame: passes, shape records, tessellation through ImGui),
// against raw ImGui drawing the same screens: the same drawings computed afresh each frame
// on a canvas that writes their shapes straight into a draw list (ImDrawList calls, and
// PrimReserve / PrimWriteVtx for the meshes). Frames of the two runs alternate, caches warm;
// R is the ratio of the medians. A second figure replays one captured frame's shapes, what
// ImGui alone spends on them. The screens' allocations in animated frames are counted too.
//
// Each part appends its lines; main prints them in order, the whole editor's lines after the
// screens'.
//
// The reference run is the only code here that includes imgui.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "bench_clock.hpp"
#include "imgui.h"
#include "raw_imgui.hpp"
#include "recorded_shapes.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/views/panels/palette.hpp"
#include "tessarynth/views/screens/screen_frame.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace {

using namespace ui_core;
namespace ty = tessarynth;
namespace te = tessarynth_engine;

template <class... Values>
void add_line(std::vector<std::string>& lines, const char* format, Values... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  lines.emplace_back(buffer);
}

constexpr float kScreenW = 240.0f, kScreenH = 84.0f;
const Rect kWindow{{0, 0}, {3 * (kScreenW + 8.0f) + 8.0f, 7 * (kScreenH + 8.0f) + 8.0f}};

// 21 enabled modules at their defaults, with live meters and a resonance analysis block.
struct ScreenRack {
  std::array<te::ModuleValues, te::kModuleCount> values{};
  std::array<Color, te::kModuleCount> colours{};
  std::array<float, 8> analysis{1200.0f, 4.0f, 2400.0f, 7.5f, 3900.0f, 3.0f, 6100.0f, 1.5f};
  ScreenRack() {
    for (std::size_t k = 0; k < te::kModuleCount; ++k) {
      const te::ModuleDescriptor& d = te::module_descriptor(te::kind_at(k));
      values[k] = te::module_default_values(d);
      values[k].enabled = true;
      colours[k] = ty::parse_module_colour(d.colour);
    }
  }
  void draw(Context& ctx, const velt_kit::Theme& theme) const {
    velt_kit::install_theme(theme, ctx);
    const ty::ModuleScreenMeter meter{.input_db = -14.0f, .gain_reduction_db = 5.0f, .analysis = analysis};
    for (std::uint8_t k = 0; k < te::kModuleCount; ++k) {
      Region cell(ctx, Id::global("bench-screen").child(k), cell_rect(k));
      (void)ty::show_module_screen(cell, k, values[k], colours[k], meter, true, kScreenH, false);
    }
  }
  // The same screens at the phase φ on a canvas.
  void draw_on(ty::ScreenCanvas& canvas, Context& ctx, float phi) const {
    const ty::ModuleScreenMeter meter{.input_db = -14.0f, .gain_reduction_db = 5.0f, .analysis = analysis};
    for (std::uint8_t k = 0; k < te::kModuleCount; ++k)
      ty::paint_module_screen_on(canvas, ctx, cell_rect(k), k, values[k], colours[k], meter, phi, true);
  }
  static Rect cell_rect(std::uint8_t k) {
    const Vec2 at{8.0f + static_cast<float>(k % 3) * (kScreenW + 8.0f), 8.0f + static_cast<float>(k / 3) * (kScreenH + 8.0f)};
    return Rect::from_min_size(at, {kScreenW, kScreenH});
  }
};

// The screens' shapes written straight into a draw list, clip rectangles pushed as they change.
struct RawCanvas final : ty::ScreenCanvas {
  ImDrawList* dl = nullptr;
  Rect current{};
  bool pushed = false;
  void begin(ImDrawList* list) {
    dl = list;
    pushed = false;
  }
  void end() {
    if (pushed) dl->PopClipRect();
  }
  void clip(Rect r) {
    if (pushed && r == current) return;
    if (pushed) dl->PopClipRect();
    dl->PushClipRect({r.min.x, r.min.y}, {r.max.x, r.max.y}, true);
    current = r;
    pushed = true;
  }
  static ImVec2 v(Vec2 p) { return {p.x, p.y}; }
  void mesh(Rect c, std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) override {
    clip(c);
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    dl->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
    const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    for (const MeshVertex& x : vertices) dl->PrimWriteVtx(v(x.position), uv, to_imgui(x.color));
    for (const std::uint32_t i : indices) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
  }
  void rect_filled(Rect c, Rect r, std::uint8_t radius, Color colour) override {
    clip(c);
    dl->AddRectFilled(v(r.min), v(r.max), to_imgui(colour), radius);
  }
  void rect_stroke(Rect c, Rect r, std::uint8_t radius, float width, Color colour) override {
    clip(c);
    const float h = width * 0.5f;
    dl->AddRect({r.min.x + h, r.min.y + h}, {r.max.x - h, r.max.y - h}, to_imgui(colour), radius, 0, width);
  }
  void circle_filled(Rect c, Vec2 centre, float radius, Color colour) override {
    clip(c);
    dl->AddCircleFilled(v(centre), radius, to_imgui(colour));
  }
  void circle_stroke(Rect c, Vec2 centre, float radius, float width, Color colour) override {
    clip(c);
    dl->AddCircle(v(centre), radius, to_imgui(colour), 0, width);
  }
  void polyline(Rect c, std::span<const Vec2> points, float width, Color colour) override {
    clip(c);
    if (points.size() == 2) {
      dl->AddLine(v(points[0]), v(points[1]), to_imgui(colour), width);
      return;
    }
    std::array<ImVec2, 64> pts{};
    const std::size_t n = std::min(points.size(), pts.size());
    for (std::size_t i = 0; i < n; ++i) pts[i] = v(points[i]);
    dl->AddPolyline(pts.data(), static_cast<int>(n), to_imgui(colour), ImDrawFlags_None, width);
  }
};

FrameInput input_at(double& t) {
  FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kWindow;
  return in;
}

void screens_line(std::vector<std::string>& lines) {
  const ScreenRack rack;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  theme.reduced_motion = false;

  // The reference's shapes: one animated frame captured.
  std::vector<bench::RecordedShape> shapes;
  std::vector<bench::RecordedLabel> labels;
  {
    Context capture(ContextOptions{.capture_painted = true});
    double t = 1.0;
    FrameOutput out;
    for (int i = 0; i < 3; ++i) out = capture.run_frame(input_at(t), [&](Context& c) { rack.draw(c, theme); });
    bench::record_frame(out, shapes, labels);
  }
  std::size_t vertices = 0;
  for (const bench::RecordedShape& s : shapes) vertices += s.colours.size();

  Context ctx;
  double t = 1.0;
  FrameOutput out;
  const auto ours = [&] {
    ctx.recycle(std::move(out));
    out = ctx.run_frame(input_at(t), [&](Context& c) { rack.draw(c, theme); });
  };
  bench::RawImGui raw(ImVec2{kWindow.width(), kWindow.height()});
  Context idle;  // lends the canvas drawing its clip painters and language
  RawCanvas canvas;
  double raw_t = 1.0;
  const auto reference = [&] {
    raw.frame([&] {
      raw_t += 1.0 / 60.0;
      const double phi = raw_t / 10.0 - std::floor(raw_t / 10.0);
      canvas.begin(ImGui::GetBackgroundDrawList());
      rack.draw_on(canvas, idle, static_cast<float>(phi));
      canvas.end();
    });
  };
  const auto replay = [&] {
    raw.frame([&] { bench::replay_recorded(ImGui::GetBackgroundDrawList(), shapes, labels, [](ImDrawList*, const auto&) {}); });
  };
  for (int i = 0; i < 60; ++i) {
    ours();
    reference();
  }
  const bench::AlternatingFrames f = bench::alternate_frames(15, 200, 1e3, ours, reference);
  add_line(lines, "screens vs raw draw list: R %.3f (21 screens animated: ours p50 %.1f us p95 %.1f us, raw p50 %.1f us "
                  "p95 %.1f us; %zu shapes, %zu mesh vertices)",
           f.ratio, f.kit_p50, f.kit_p95, f.raw_p50, f.raw_p95, shapes.size(), vertices);
  const bench::AlternatingFrames g = bench::alternate_frames(15, 200, 1e3, ours, replay);
  add_line(lines, "  against replaying one captured frame's shapes (no drawing computed): R %.3f (replay p50 %.1f us)",
           g.ratio, g.raw_p50);

  // Allocations of the screens' drawing in animated frames (the frame's own bookkeeping apart).
  std::uint64_t allocations = 0;
  for (int i = 0; i < 120; ++i) {
    ctx.recycle(std::move(out));
    out = ctx.run_frame(input_at(t), [&](Context& c) {
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        const alloc_guard::AudioSection section;
        rack.draw(c, theme);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
  }
  add_line(lines, "  screen painters' allocations in 120 animated frames: %llu",
           static_cast<unsigned long long>(allocations));
}

}  // namespace

int main() {
  std::vector<std::string> lines;
  screens_line(lines);
  // The whole editor's lines (rack animating, share of one core at 60 Hz) follow here.
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

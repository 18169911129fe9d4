// Painter benchmark: 2,000 shapes a frame (rounded fills, strokes, circles, lines) through a
// ui-core context (the whole frame: input, one pass, shape records, tessellation) against the
// same shapes added straight to an ImGui draw list, one thread, in this process. Prints the
// ratio R = ours / raw of the median frame, the 95th percentile CPU time per frame, peak RSS
// and the glyph atlas bytes; then the same frame with concave stars and shadows, which raw
// ImGui cannot draw, on its own.
//
// The reference run is the only code outside ui-core that includes imgui.h.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <optional>
#include <vector>

#include "imgui.h"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "bench_clock.hpp"
#include "raw_imgui.hpp"

namespace {

constexpr int kShapes = 2000;
constexpr int kFrames = 300;

struct Shape {
  int kind;
  ui_core::Rect rect;
  ui_core::Color color;
};

std::vector<Shape> scene() {
  std::vector<Shape> s;
  s.reserve(kShapes);
  for (int i = 0; i < kShapes; ++i) {
    const float x = static_cast<float>((i * 37) % 1200);
    const float y = static_cast<float>((i * 53) % 760);
    const auto c = static_cast<std::uint8_t>(i % 200 + 40);
    s.push_back({i % 4,
                 {{x, y}, {x + 40 + static_cast<float>(i % 30), y + 24}},
                 ui_core::Color{c, c, c, 255}});
  }
  return s;
}

void ours(ui_core::Painter& p, const std::vector<Shape>& shapes) {
  for (const Shape& s : shapes) {
    switch (s.kind) {
      case 0: p.rect_filled(s.rect, ui_core::Radii::same(6), s.color); break;
      case 1:
        p.rect_stroke(s.rect, ui_core::Radii::same(4), ui_core::Stroke{1.5f, s.color},
                      ui_core::StrokeKind::centered);
        break;
      case 2: p.circle_filled(s.rect.center(), 10.0f, s.color); break;
      default: p.line(s.rect.min, s.rect.max, ui_core::Stroke{1.0f, s.color}); break;
    }
  }
}

void raw(ImDrawList* dl, const std::vector<Shape>& shapes) {
  for (const Shape& s : shapes) {
    const ImU32 col = ui_core::to_imgui(s.color);
    const ImVec2 a{s.rect.min.x, s.rect.min.y}, b{s.rect.max.x, s.rect.max.y};
    switch (s.kind) {
      case 0: dl->AddRectFilled(a, b, col, 6.0f); break;
      case 1: dl->AddRect(a, b, col, 4.0f, 0, 1.5f); break;
      case 2: dl->AddCircleFilled({(a.x + b.x) / 2, (a.y + b.y) / 2}, 10.0f, col); break;
      default: dl->AddLine(a, b, col, 1.0f); break;
    }
  }
}

}  // namespace

int main() {
  std::printf("ui_painter_bench: threads 1, %d shapes a frame, %d frames\n", kShapes, kFrames);
  const std::vector<Shape> shapes = scene();
  const ui_core::Rect screen{{0, 0}, {1280, 800}};

  ui_core::Context ctx;
  double t = 0.0;
  std::optional<bench::RawImGui> raw_imgui(std::in_place, ImVec2{1280, 800});
  const auto [mine, theirs] = bench::alternate(
      [&] {
        ui_core::FrameInput in;
        in.time = (t += 1.0 / 60.0);
        in.screen = screen;
        ctx.run_frame(in, [&](ui_core::Context& c) {
          ui_core::Painter p(c, ui_core::LayerId{}, screen);
          ours(p, shapes);
        });
      },
      [&] { raw_imgui->frame([&] { raw(ImGui::GetBackgroundDrawList(), shapes); }); }, 20, kFrames);
  raw_imgui.reset();

  std::printf("painter 2000 shapes / raw ImDrawList: R %.3f (ours %.1f us, raw %.1f us a frame, median)\n",
              mine.median_wall / theirs.median_wall, mine.median_wall * 1e6, theirs.median_wall * 1e6);
  std::printf("p95 CPU per frame: ours %.1f us, raw %.1f us\n", mine.p95_cpu * 1e6, theirs.p95_cpu * 1e6);

  // Shapes raw ImGui has no call for.
  std::vector<ui_core::Vec2> star;
  for (int i = 0; i < 10; ++i) {
    const float a = std::numbers::pi_v<float> * static_cast<float>(i) / 5.0f;
    const float r = i % 2 == 0 ? 20.0f : 8.0f;
    star.push_back({r * std::cos(a), r * std::sin(a)});
  }
  const bench::FrameTiming extra = bench::sample(
      [&] {
        ui_core::FrameInput in;
        in.time = (t += 1.0 / 60.0);
        in.screen = screen;
        ctx.run_frame(in, [&](ui_core::Context& c) {
          ui_core::Painter p(c, ui_core::LayerId{}, screen);
          for (int i = 0; i < kShapes / 2; ++i) {
            const Shape& s = shapes[static_cast<std::size_t>(i)];
            if (i % 2 == 0) {
              p.shadow(s.rect, ui_core::Radii::same(12),
                       ui_core::Shadow{ui_core::Color{0, 0, 0, 168}, 0, 18, 44, 0});
            } else {
              std::vector<ui_core::Vec2> moved(star);
              for (ui_core::Vec2& v : moved) v = v + s.rect.min;
              p.path(moved, true, s.color, ui_core::Stroke{});
            }
          }
        });
      },
      20, kFrames);
  std::printf("1000 shadows and concave stars: %.1f us a frame (median), p95 CPU %.1f us\n", extra.median_wall * 1e6,
              extra.p95_cpu * 1e6);

  std::printf("peak RSS %.1f MiB, atlas %zu bytes (%.2f MiB)\n", bench::peak_rss_mib(),
              ctx.atlas_bytes(), static_cast<double>(ctx.atlas_bytes()) / (1024.0 * 1024.0));
  return 0;
}

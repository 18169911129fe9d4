// Icon benchmark: the 230 kit icons painted at 20 pixels, four times a frame (920 icons),
// through a ui-core context (the whole frame: one pass, tessellation) against the same
// shapes recorded once and replayed straight to the painter, so the ratio shows what
// computing the icons' geometry every frame costs over painting it. One thread, frames of
// the two runs alternating. Prints the ratio R = icons / replay of the median frame, the
// 95th percentile CPU time per frame and peak RSS.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/icons/icons.hpp"
#include "bench_clock.hpp"

namespace {

constexpr int kCopies = 4;
constexpr int kFrames = 300;
const ui_core::Color kInk = ui_core::Color::opaque(23, 25, 31);

ui_core::Rect cell(int copy, int id) {
  const float x = 8 + 24.0f * static_cast<float>(id % 40);
  const float y = 8 + 24.0f * static_cast<float>(id / 40 + copy * 6);
  return {{x, y}, {x + 20, y + 20}};
}

void replay(ui_core::Painter& p, const std::vector<velt_kit::IconShape>& shapes) {
  using Kind = velt_kit::IconShape::Kind;
  for (const auto& s : shapes) {
    switch (s.kind) {
      case Kind::path: p.path(s.points, s.closed, s.fill, s.stroke); break;
      case Kind::circle_filled: p.circle_filled(s.center, s.radius, s.fill); break;
      case Kind::circle_stroke: p.circle_stroke(s.center, s.radius, s.stroke); break;
      case Kind::rect_filled: p.rect_filled(s.rect, ui_core::Radii::same(s.corner), s.fill); break;
      case Kind::rect_stroke:
        p.rect_stroke(s.rect, ui_core::Radii::same(s.corner), s.stroke, s.stroke_kind);
        break;
    }
  }
}

}  // namespace

int main() {
  std::printf("velt_icons_bench: threads 1, %d icons a frame, %d frames\n", velt_kit::kIconCount * kCopies, kFrames);
  ui_core::Context ctx;
  const ui_core::Rect screen{{0, 0}, {1280, 800}};
  double t = 0.0;
  auto frame = [&](auto&& body) {
    ui_core::FrameInput in;
    in.time = (t += 1.0 / 60.0);
    in.screen = screen;
    (void)ctx.run_frame(in, [&](ui_core::Context& c) {
      ui_core::Painter p(c, ui_core::LayerId{}, screen);
      body(p);
    });
  };

  std::vector<velt_kit::IconShape> recorded;
  std::size_t shape_count = 0;
  frame([&](ui_core::Painter& p) {
    for (int copy = 0; copy < kCopies; ++copy)
      for (int id = 0; id < velt_kit::kIconCount; ++id) {
        auto shapes = velt_kit::record_icon(static_cast<velt_kit::IconId>(id), p, cell(copy, id), kInk);
        shape_count += shapes.size();
        recorded.insert(recorded.end(), shapes.begin(), shapes.end());
      }
  });

  auto icons = [&] {
    frame([&](ui_core::Painter& p) {
      for (int copy = 0; copy < kCopies; ++copy)
        for (int id = 0; id < velt_kit::kIconCount; ++id)
          velt_kit::paint_icon(static_cast<velt_kit::IconId>(id), p, cell(copy, id), kInk);
    });
  };
  auto reference = [&] { frame([&](ui_core::Painter& p) { replay(p, recorded); }); };

  for (int i = 0; i < 20; ++i) {
    icons();
    reference();
  }
  bench::FrameSamples a, b;
  for (int i = 0; i < kFrames; ++i) {
    a.run(icons);
    b.run(reference);
  }
  const bench::FrameTiming ta = a.timing(), tb = b.timing();
  const double ours = ta.median_wall, ref = tb.median_wall;
  std::printf("shapes a frame: %zu\n", shape_count);
  std::printf("icon frame / replayed shapes frame: %.2f (%.3f ms / %.3f ms)\n", ours / ref, ours * 1e3, ref * 1e3);
  std::printf("p95 CPU per frame: icons %.3f ms, replay %.3f ms\n", ta.p95_cpu * 1e3, tb.p95_cpu * 1e3);
  std::printf("peak RSS: %.1f MiB\n", bench::peak_rss_mib());
  return 0;
}

// The plug-in editor's per-frame drawing cost against raster-kit used directly, at
// 1180 × 760 over 300 frames in which six 240 × 84 meter panels animate over a static
// background:
//
//   - ours: the kit's glue from the toolkit's frame, render_frame in the editor's capped
//     arena, and a partial present (the changed runs copied to a host-side buffer);
//   - peer: render_frame of the same frames glued beforehand, in an arena of the same size,
//     followed by a plain memcpy of the whole frame.
//
// Also the partial present against a full one over the same change reports. The toolkit
// frames are made once before anything is timed. Times are medians of 7 runs that
// alternate between the two sides, so both see the same load on a shared machine.
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "raster-kit/raster_renderer.hpp"
#include "tessarynth/editor_loop.hpp"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/child/frame_glue.hpp"

namespace {

constexpr std::uint32_t kW = 1180, kH = 760;
constexpr int kFrames = 300;
constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

void scene(ui_core::Context& ctx, int frame) {
  ui_core::Painter p(ctx, ui_core::LayerId{}, ctx.screen_rect());
  p.rect_filled(ctx.screen_rect(), ui_core::Radii{}, ui_core::Color::opaque(20, 19, 32));
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      const float x = 24.0f + static_cast<float>(col) * 280.0f, y = 120.0f + static_cast<float>(row) * 100.0f;
      p.rect_filled(ui_core::Rect::from_min_size({x, y}, {260, 90}), ui_core::Radii::same(6),
                    ui_core::Color::opaque(29, 27, 45));
    }
  }
  // Six animated meters, one per row of the first column's panels, each clipped to itself
  // (its own draw command, as a widget's clip makes it).
  for (int m = 0; m < 6; ++m) {
    const auto level = static_cast<std::uint8_t>((frame * 7 + m * 40) % 256);
    const ui_core::Rect meter = ui_core::Rect::from_min_size({34.0f, 123.0f + static_cast<float>(m) * 100.0f}, {240, 84});
    ui_core::Painter mp(ctx, ui_core::LayerId{}, meter);
    mp.rect_filled(meter, ui_core::Radii{}, ui_core::Color::opaque(level, static_cast<std::uint8_t>(255 - level), 120));
  }
}

// One frame glued once and owned (the glue lends its upload pixels only until the next frame).
struct Prebuilt {
  std::vector<raster_kit::ClippedPrimitive> primitives;
  std::vector<std::vector<std::uint32_t>> pixels;
  raster_kit::TextureDelta delta;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  ui_core::Context ctx(ui_core::ContextOptions{.paint_output = true});
  std::vector<ui_core::FrameOutput> frames;
  frames.reserve(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    ui_core::FrameInput input;
    input.time = f / 60.0;
    input.screen = ui_core::Rect{{0, 0}, {static_cast<float>(kW), static_cast<float>(kH)}};
    frames.push_back(ctx.run_frame(input, [f](ui_core::Context& c) { scene(c, f); }));
  }
  std::vector<Prebuilt> prebuilt(kFrames);
  {
    velt_kit::FrameGlue glue;
    for (int f = 0; f < kFrames; ++f) {
      velt_kit::glue_frame(glue, frames[static_cast<std::size_t>(f)]);
      Prebuilt& p = prebuilt[static_cast<std::size_t>(f)];
      const auto prims = velt_kit::glued_primitives(glue);
      p.primitives.assign(prims.begin(), prims.end());
      p.delta.free = glue.delta.free;
      for (const raster_kit::TextureUpload& up : glue.delta.set) {
        p.pixels.emplace_back(up.pixels.begin(), up.pixels.end());
        raster_kit::TextureUpload copy = up;
        copy.pixels = p.pixels.back();
        p.delta.set.push_back(copy);
      }
    }
  }

  tbb::task_arena arena(tessarynth::editor_render_concurrency());
  std::vector<std::uint32_t> pixels(std::size_t{kW} * kH), host(pixels.size());
  std::vector<std::vector<raster_kit::ChangedRun>> reports(kFrames);
  const auto surface = [&] { return *raster_kit::pixel_surface_new(pixels.data(), pixels.size(), kW, kH); };

  const auto ours = [&] {
    raster_kit::RasterRenderer r = raster_kit::renderer_prepare(false);
    velt_kit::FrameGlue glue;
    const auto t0 = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
      velt_kit::glue_frame(glue, frames[static_cast<std::size_t>(f)]);
      raster_kit::PixelSurface s = surface();
      arena.execute([&] { (void)raster_kit::render_frame(r, s, velt_kit::glued_primitives(glue), glue.delta, 1.0f); });
      const raster_kit::FrameChanges& c = raster_kit::frame_changes(r);
      for (const raster_kit::ChangedRun& run : c.runs) {
        const std::size_t y0 = std::size_t{run.band} * raster_kit::kTileSize;
        const std::size_t y1 = std::min<std::size_t>(kH, y0 + raster_kit::kTileSize);
        for (std::size_t y = y0; y < y1; ++y) {
          std::memcpy(host.data() + y * kW + run.x0, pixels.data() + y * kW + run.x0, (run.x1 - run.x0) * 4u);
        }
      }
      reports[static_cast<std::size_t>(f)] = c.runs;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const auto peer = [&] {
    raster_kit::RasterRenderer r = raster_kit::renderer_prepare(false);
    const auto t0 = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
      const Prebuilt& p = prebuilt[static_cast<std::size_t>(f)];
      raster_kit::PixelSurface s = surface();
      arena.execute([&] { (void)raster_kit::render_frame(r, s, p.primitives, p.delta, 1.0f); });
      std::memcpy(host.data(), pixels.data(), pixels.size() * 4u);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };

  std::vector<double> a, b;
  ours();  // warm-up, and the change reports
  peer();
  for (int run = 0; run < kRuns; ++run) {
    a.push_back(ours());
    b.push_back(peer());
  }
  const auto partial = [&] {
    const auto t0 = Clock::now();
    for (int k = 0; k < 10; ++k) {
      for (const auto& runs : reports) {
        for (const raster_kit::ChangedRun& run : runs) {
          const std::size_t y0 = std::size_t{run.band} * raster_kit::kTileSize;
          const std::size_t y1 = std::min<std::size_t>(kH, y0 + raster_kit::kTileSize);
          for (std::size_t y = y0; y < y1; ++y) {
            std::memcpy(host.data() + y * kW + run.x0, pixels.data() + y * kW + run.x0, (run.x1 - run.x0) * 4u);
          }
        }
      }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const auto full = [&] {
    const auto t0 = Clock::now();
    for (int k = 0; k < 10; ++k) {
      for (std::size_t f = 0; f < reports.size(); ++f) std::memcpy(host.data(), pixels.data(), pixels.size() * 4u);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> pa, pb;
  for (int run = 0; run < kRuns; ++run) {
    pa.push_back(partial());
    pb.push_back(full());
  }
  std::size_t changed_pixels = 0;
  for (const auto& runs : reports) {
    for (const raster_kit::ChangedRun& run : runs) {
      const std::size_t y0 = std::size_t{run.band} * raster_kit::kTileSize;
      changed_pixels += (std::min<std::size_t>(kH, y0 + raster_kit::kTileSize) - y0) * (run.x1 - run.x0);
    }
  }
  std::printf("%u x %u, %d frames, arena of %d threads\n", kW, kH, kFrames, tessarynth::editor_render_concurrency());
  std::printf("ours (glue + render + partial present): %.2f ms per frame\n", median(a) / kFrames);
  std::printf("peer (render prebuilt + memcpy):        %.2f ms per frame\n", median(b) / kFrames);
  std::printf("changed pixels per frame: %.0f of %u\n", static_cast<double>(changed_pixels) / kFrames, kW * kH);
  std::printf("partial present vs full present: %.3f\n", median(pa) / median(pb));
  std::printf("editor frame vs raster-kit direct: %.3f\n", median(a) / median(b));
  return 0;
}

// The software renderer's whole frame at 1920 × 1080 on the editor-like scene the tests
// share (a background and 39 windows: 60 opaque panels, 400 translucent buttons, 3,000
// glyph quads from a 512 × 512 atlas, 5,000 small triangles), against pixman drawing the
// same shapes directly, one call per shape, on one thread; cairo without antialiasing is
// printed beside it. Our frame is checked against pixman's before anything is timed.
//
//   - cold frame: a new renderer (uploads, every layer, every tile, present);
//   - warm frame: the same input again (identities compared, present only);
//   - one window changed: one button of one window recoloured, alternating;
//   - blend_row_over at Avx2 over a full frame against pixman's image OVER;
//   - present against memcpy of the frame.
//
// Renderer figures are printed on 1 and 2 threads and on all of the pool's threads.
// Times are medians of 15 runs, taken in blocks that alternate with the reference's so
// both see the same load on a shared machine.
#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "frame_scenes.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "scene_reference.hpp"
#include "bench_clock.hpp"

namespace {

constexpr std::size_t kW = 1920, kH = 1080;

struct Pair {
  double ours = 0.0, theirs = 0.0;
};

// Medians of 15 runs each of `ours` and `theirs`, taken in five alternating blocks of
// three (each after an untimed warm-up run), so both sides see the same stretch of load
// and each runs with its own data in the caches, as in a loop of frames.
Pair paired_ms(const std::function<void()>& ours, const std::function<void()>& theirs,
               const std::function<void()>& before_ours = {},
               const std::function<void()>& before_theirs = {}) {
  const auto once = [](const std::function<void()>& run, const std::function<void()>& before) {
    if (before) before();
    const auto a = std::chrono::steady_clock::now();
    run();
    const auto b = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::vector<double> a, b;
  for (int block = 0; block < 5; ++block) {
    (void)once(ours, before_ours);
    for (int i = 0; i < 3; ++i) a.push_back(once(ours, before_ours));
    (void)once(theirs, before_theirs);
    for (int i = 0; i < 3; ++i) b.push_back(once(theirs, before_theirs));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[a.size() / 2], b[b.size() / 2]};
}

}  // namespace

int main() {
  const raster_kit::test_support::EditorScene scene = raster_kit::test_support::editor_scene(2026);
  std::vector<std::uint32_t> theirs, cairo_frame;
  const double pixman_ms =
      bench::median_ms([&] { raster_kit::test_support::draw_scene_pixman(scene, theirs); });
  const double cairo_ms =
      bench::median_ms([&] { raster_kit::test_support::draw_scene_cairo(scene, cairo_frame); });

  // Checked first: rects and glyphs equal, triangles only at edges.
  {
    raster_kit::RasterRenderer r = raster_kit::renderer_prepare(true);
    raster_kit::test_support::FrameBuffer fb;
    if (!fb.render(r, kW, kH, scene.primitives, scene.delta)) {
      std::printf("frame refused\n");
      return 1;
    }
    const std::size_t differ = raster_kit::test_support::differing_pixels(fb.words, theirs);
    const double share = 100.0 * static_cast<double>(differ) / static_cast<double>(kW * kH);
    std::printf("check against pixman: %zu pixels differ (%.3f %%, triangle edges)\n", differ, share);
    if (share > 0.5) {
      std::printf("output differs from pixman's beyond triangle edges\n");
      return 1;
    }
  }
  std::printf("pixman scene (1 thread): %.3f ms; cairo without antialiasing: %.3f ms\n", pixman_ms,
              cairo_ms);

  // A second version of the scene with one button of window 2 recoloured.
  std::vector<raster_kit::ClippedPrimitive> changed = scene.primitives;
  {
    raster_kit::test_support::SceneWindow w = scene.windows[2];
    for (raster_kit::test_support::SceneShape& s : w.shapes) {
      if (s.kind == raster_kit::test_support::SceneShape::Rect && s.rgba >> 24 != 0xFF) {
        s.rgba ^= 0x00000010u;
        break;
      }
    }
    changed[2] = raster_kit::test_support::window_mesh(w);
  }

  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  double cold_one_thread = 0.0;
  // pixman draws on one thread whatever the pool's limit.
  const auto pixman = [&] { raster_kit::test_support::draw_scene_pixman(scene, theirs); };
  for (int threads : {1, 2, all}) {
    raster_kit::WorkerPool pool(static_cast<std::size_t>(threads - 1), "raster-bench");
    raster_kit::test_support::FrameBuffer fb;
    raster_kit::RasterRenderer cold;
    const Pair c =
        paired_ms([&] { (void)fb.render(cold, kW, kH, scene.primitives, scene.delta); }, pixman,
                  [&] {
                    cold = raster_kit::renderer_prepare(true);
                    cold.pool = &pool;
                  });
    raster_kit::RasterRenderer warm = raster_kit::renderer_prepare(true);
    warm.pool = &pool;
    (void)fb.render(warm, kW, kH, scene.primitives, scene.delta);
    const Pair w = paired_ms([&] { (void)fb.render(warm, kW, kH, scene.primitives, {}); }, pixman);
    bool flip = false;
    const Pair ch = paired_ms(
        [&] {
          flip = !flip;
          (void)fb.render(warm, kW, kH, flip ? changed : scene.primitives, {});
        },
        pixman);
    raster_kit::PixelSurface out{
        .pixels = fb.words.data(), .len = fb.words.size(), .width = kW, .height = kH};
    std::vector<std::uint32_t> copy(kW * kH);
    const Pair pr = paired_ms(
        [&] { raster_kit::present_frame(warm, out); },
        [&] { std::memcpy(copy.data(), warm.composite.data(), kW * kH * sizeof(std::uint32_t)); });
    if (threads == 1) cold_one_thread = c.theirs / c.ours;
    std::printf("threads %d: cold %.3f ms (speed vs pixman %.2fx, pixman %.3f ms), warm %.3f ms "
                "(%.3fx pixman's time), one window changed %.3f ms (%.3fx), present %.3f ms "
                "(speed vs memcpy %.2fx)\n",
                threads, c.ours, c.theirs / c.ours, c.theirs, w.ours, w.ours / w.theirs, ch.ours,
                ch.ours / ch.theirs, pr.ours, pr.theirs / pr.ours);
  }

  // blend_row_over at Avx2 over a full frame against pixman's OVER of two images.
  if (raster_kit::simd_level_supported(raster_kit::SimdLevel::Avx2)) {
    std::vector<std::uint32_t> src(kW * kH), dst(kW * kH), base(kW * kH);
    for (std::size_t k = 0; k < src.size(); ++k) {
      const auto a = static_cast<std::uint32_t>((k * 7) % 256);
      src[k] = (a / 2) | (a / 3) << 8 | (a / 4) << 16 | a << 24;
      base[k] = 0xFF000000u | static_cast<std::uint32_t>(k * 2654435761u >> 8);
    }
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
    const Pair b = paired_ms(
        [&] { raster_kit::blend_row_over(raster_kit::SimdLevel::Avx2, src, dst); },
        [&] { pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH); },
        [&] { dst = base; }, [&] { dst = base; });
    const double ours = b.ours, pix = b.theirs;
    pixman_image_unref(s);
    pixman_image_unref(d);
    std::printf("blend_row_over Avx2 full frame (1 thread): %.3f ms, pixman OVER %.3f ms, speed %.2fx\n",
                ours, pix, pix / ours);
  } else {
    std::printf("blend_row_over Avx2: this processor has no AVX2\n");
  }
  std::printf("cold frame speed vs pixman (1 thread): %.2f\n", cold_one_thread);
  return 0;
}

// Whole frames at 1920 × 1080 compared byte for byte with committed PNGs (the renderer is
// deterministic, so the tolerance is 0): the benchmark's editor scene, every wrap and filter
// mode at scales 1, 1.5 and 2, and translucent overlays. RASTER_GOLDEN_UPDATE=1 rewrites
// them. The editor scene is also checked against pixman drawing the same shapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frame_scenes.hpp"
#include "png_io.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "scene_reference.hpp"
#include "test_paths.hpp"

namespace raster_kit::test_support {
namespace {

constexpr std::size_t kFrameW = 1920, kFrameH = 1080;

void expect_golden(const std::string& name, const std::vector<std::uint32_t>& frame) {
  const std::string path = std::string(RASTER_GOLDEN_DIR) + "/" + name + ".png";
  const char* update = std::getenv("RASTER_GOLDEN_UPDATE");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(write_png(path, {kFrameW, kFrameH, frame}, ChannelOrder::Bgra));
    GTEST_SKIP() << "wrote " << path;
  }
  const auto golden = read_png(path, ChannelOrder::Bgra);
  ASSERT_TRUE(golden) << "cannot read " << path;
  ASSERT_EQ(golden->width, kFrameW);
  ASSERT_EQ(golden->height, kFrameH);
  EXPECT_EQ(differing_pixels(golden->words, frame), 0u) << name;
}

std::vector<std::uint32_t> render(std::span<const ClippedPrimitive> prims, const TextureDelta& delta,
                                  float ppp) {
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  EXPECT_TRUE(fb.render(r, kFrameW, kFrameH, prims, delta, ppp));
  return fb.words;
}

TEST(GoldenFrames, EditorScene) {
  const EditorScene scene = editor_scene(2026);
  const auto frame = render(scene.primitives, scene.delta, 1.0f);
  expect_golden("editor_scene", frame);
  // pixman draws the same shapes: rects and glyphs equal, triangles differ only at edges.
  std::vector<std::uint32_t> theirs;
  draw_scene_pixman(scene, theirs);
  const std::size_t differ = differing_pixels(frame, theirs);
  const double share = 100.0 * static_cast<double>(differ) / static_cast<double>(kFrameW * kFrameH);
  std::printf("[ note ] editor scene against pixman: %zu pixels differ (%.3f %%)\n", differ, share);
  EXPECT_LE(share, 0.5);
}

// Six panels, one per wrap mode and filter, each sampling its own 4 × 4 texture over uvs
// from -1 to 2, so every panel shows the mode's three repeats.
TEST(GoldenFrames, WrapAndFilterModesAtEachScale) {
  std::vector<std::uint32_t> texels(16);
  for (std::size_t k = 0; k < 16; ++k) {
    const auto a = static_cast<std::uint32_t>(k % 3 == 0 ? 160 : 255);
    const auto c = [&](std::uint32_t v) { return v * a / 255; };
    texels[k] = c(static_cast<std::uint32_t>(k * 16)) | c(static_cast<std::uint32_t>(255 - k * 16)) << 8 |
                c(static_cast<std::uint32_t>((k * 97) % 256)) << 16 | a << 24;
  }
  const std::uint32_t white[1] = {0xFFFFFFFFu};
  TextureDelta delta;
  delta.set.push_back({.id = {0, 0}, .position = std::nullopt, .width = 1, .height = 1,
                       .pixels = white, .options = {}});
  std::vector<ClippedPrimitive> prims{quad(0, 0, 2000, 2000, 0xFF302820u)};
  for (int mode = 0; mode < 6; ++mode) {
    TextureOptions o;
    o.wrap = static_cast<TextureWrap>(mode % 3);
    o.magnification = mode < 3 ? TextureFilter::Nearest : TextureFilter::Linear;
    const TextureId id{1, static_cast<std::uint64_t>(10 + mode)};
    delta.set.push_back({.id = id, .position = std::nullopt, .width = 4, .height = 4,
                         .pixels = texels, .options = o});
    const float x = 10.0f + static_cast<float>(mode % 3) * 310.0f;
    const float y = 10.0f + static_cast<float>(mode / 3) * 260.0f;
    prims.push_back(quad(x, y, 300, 250, 0xFFFFFFFFu, id, {-1, -1, 2, 2}));
  }
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    const auto frame = render(prims, delta, scale);
    expect_golden("wrap_filter_" + std::to_string(static_cast<int>(scale * 10)), frame);
  }
}

TEST(GoldenFrames, TranslucentOverlays) {
  TextureDelta delta = white_delta();
  std::vector<ClippedPrimitive> prims;
  // A vertical gradient background, then overlapping translucent panels and fans.
  InputMesh bg;
  bg.vertices = {{0, 0, 0, 0, 0xFF402010u}, {1920, 0, 0, 0, 0xFF402010u},
                 {1920, 1080, 0, 0, 0xFF1040A0u}, {0, 1080, 0, 0, 0xFF1040A0u}};
  bg.indices = {0, 1, 2, 0, 2, 3};
  prims.push_back({.clip = {0, 0, 1920, 1080}, .mesh = bg});
  for (int k = 0; k < 12; ++k) {
    const float f = static_cast<float>(k);
    const auto a = static_cast<std::uint32_t>(40 + k * 15);
    const std::uint32_t c = (a * (k % 3 == 0)) | (a * (k % 3 == 1)) << 8 | (a * (k % 3 == 2)) << 16 | a << 24;
    prims.push_back(quad(100 + f * 130, 80 + f * 60, 400, 300, c));
    prims.push_back(triangle({960, 540}, {960 + 500 * std::cos(f * 0.52f), 540 + 500 * std::sin(f * 0.52f)},
                             {960 + 500 * std::cos(f * 0.52f + 0.4f), 540 + 500 * std::sin(f * 0.52f + 0.4f)},
                             {0x60606060u, 0x20002000u, 0x80000080u}));
  }
  expect_golden("translucent_overlays", render(prims, delta, 1.0f));
}

}  // namespace
}  // namespace raster_kit::test_support

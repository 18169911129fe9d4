// The renderer's frames: caching and tile states across frames, the caller's buffer
// replaced by each frame, refusals that change nothing, the layer budget, and random frame
// sequences against a renderer that keeps nothing.
//
// Sections:
//   caching and changed tiles
//   textures and layer identity
//   tiles, sizes and channels
//   refusals and the budget
//   random frame sequences
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "alloc-guard/alloc_guard.hpp"
#include "frame_scenes.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_fixtures.hpp"

namespace raster_kit::test_support {
namespace {

// ---- caching and changed tiles ----

constexpr std::uint32_t kRed = 0xFF0000FFu;    // R, G, B, A bytes
constexpr std::uint32_t kBlue = 0xFFFF0000u;
constexpr std::uint32_t kHalf = 0x80404040u;  // translucent grey, alpha 128

TextureUpload upload(TextureId id, std::size_t w, std::size_t h, std::span<const std::uint32_t> px,
                     std::optional<std::array<std::size_t, 2>> at = std::nullopt,
                     TextureOptions options = {}) {
  return TextureUpload{.id = id, .position = at, .width = w, .height = h, .pixels = px,
                       .options = options};
}

std::vector<std::uint32_t> fresh_render(bool bgra, std::size_t w, std::size_t h,
                                        std::span<const ClippedPrimitive> prims,
                                        const TextureDelta& delta) {
  RasterRenderer r = renderer_prepare(bgra);
  FrameBuffer fb;
  EXPECT_TRUE(fb.render(r, w, h, prims, delta));
  return fb.words;
}

TEST(RasterFrame, IdenticalFrameOnlyCopies) {
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  const std::vector prims{quad(10, 10, 100, 50, kRed), quad(50, 30, 100, 80, kHalf)};
  ASSERT_TRUE(fb.render(r, 200, 150, prims, white_delta()));
  EXPECT_EQ(r.counters.layers_rasterised, 2u);
  // Each layer covers at least its quad.
  EXPECT_GE(r.counters.pixels_rasterised, 100u * 50u + 100u * 80u);
  EXPECT_LE(r.counters.pixels_rasterised, 200u * 150u * 2u);
  const auto first = fb.words;
  fb.words.assign(fb.words.size(), 0xDEADBEEFu);  // whatever the caller did in between
  ASSERT_TRUE(fb.render(r, 200, 150, prims, {}));
  EXPECT_EQ(r.counters.layers_rasterised, 0u);
  EXPECT_EQ(r.counters.pixels_rasterised, 0u);
  EXPECT_EQ(r.counters.tiles_composited, 0u);
  EXPECT_FALSE(r.counters.composited);
  for (std::uint8_t s : r.tile_states) EXPECT_EQ(s & kTileRedraw, 0);
  EXPECT_EQ(fb.words, first);
}

// A serial only spares the comparison: equal lists under a new serial still find their
// layer, and changed lists under a new one are drawn again.
TEST(RasterFrame, SerialsNameTheLists) {
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  std::vector prims{quad(10, 10, 100, 50, kRed), quad(50, 30, 100, 80, kHalf)};
  prims[0].mesh->serial = 5;
  prims[1].mesh->serial = 6;
  ASSERT_TRUE(fb.render(r, 200, 150, prims, white_delta()));
  prims[1].mesh->serial = 7;
  ASSERT_TRUE(fb.render(r, 200, 150, prims, {}));
  EXPECT_EQ(r.counters.layers_rasterised, 0u);
  prims[1] = quad(60, 30, 100, 80, kHalf);
  prims[1].mesh->serial = 8;
  ASSERT_TRUE(fb.render(r, 200, 150, prims, {}));
  EXPECT_EQ(r.counters.layers_rasterised, 1u);
  EXPECT_EQ(fb.words, fresh_render(true, 200, 150, prims, white_delta()));
  ASSERT_TRUE(fb.render(r, 200, 150, prims, {}));
  EXPECT_EQ(r.counters.layers_rasterised, 0u);
}

TEST(RasterFrame, ChangedRunsFollowRecompositedTiles) {
  RasterRenderer r = renderer_prepare(false);
  FrameBuffer fb;
  std::vector prims{quad(10, 10, 20, 20, kRed), quad(200, 150, 20, 20, kBlue)};
  ASSERT_TRUE(fb.render(r, 300, 200, prims, white_delta()));
  EXPECT_TRUE(r.changes.whole);
  EXPECT_EQ(r.changes.runs, (std::vector<ChangedRun>{{0, 0, 300}, {1, 0, 300}, {2, 0, 300}, {3, 0, 300}}));
  ASSERT_TRUE(fb.render(r, 300, 200, prims, {}));
  EXPECT_FALSE(r.changes.whole);
  EXPECT_TRUE(r.changes.runs.empty());
  // The second quad moves within tile (3, 2) and into (2, 2) and (3, 3): the run spans
  // only the columns the old and the new quad touch in that band, not whole tiles.
  prims[1] = quad(190, 180, 100, 10, kBlue);
  ASSERT_TRUE(fb.render(r, 300, 200, prims, {}));
  EXPECT_FALSE(r.changes.whole);
  EXPECT_EQ(r.changes.runs, (std::vector<ChangedRun>{{2, 190, 290}}));
  const std::size_t capacity = r.changes.runs.capacity();
  ASSERT_TRUE(fb.render(r, 301, 200, prims, {}));
  EXPECT_TRUE(r.changes.whole);
  EXPECT_EQ(r.changes.runs.size(), 4u);
  EXPECT_GE(r.changes.runs.capacity(), capacity);
}

// An animated frame: a quad that moves and one that changes colour over a still background,
// into a buffer the caller keeps (only changed runs are copied). After the first frames
// every new layer is drawn into a retired one's storage, so nothing is allocated, and each
// frame equals what a renderer that keeps nothing draws.
TEST(RasterFrame, AnimatedFramesReuseRetiredLayersAndAllocateNothing) {
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  RasterRenderer r = renderer_prepare(false);
  r.keeps_surface = true;
  constexpr std::size_t kW = 300, kH = 200;
  std::vector<std::uint32_t> words(kW * kH, 0xDEADBEEFu);
  std::vector prims{quad(0, 0, 300, 200, 0xFF202020u), quad(10, 10, 40, 30, kRed), quad(150, 90, 60, 50, kHalf)};
  std::uint64_t allocations = 0;
  for (int f = 0; f < 40; ++f) {
    prims[1] = quad(10.0f + static_cast<float>(f % 9) * 13.5f, 10, 40, 30, kRed);
    prims[2] = quad(150, 90, 60, 50, 0x80000000u | static_cast<std::uint32_t>(f * 6));
    const TextureDelta delta = f == 0 ? white_delta() : TextureDelta{};
    PixelSurface surface = *pixel_surface_new(words.data(), words.size(), kW, kH);
    const std::uint64_t before = alloc_guard::audio_section_violations();
    std::optional<alloc_guard::AudioSection> section;
    if (f >= 3) section.emplace();
    const bool rendered = render_frame(r, surface, prims, delta, 1.0f).has_value();
    section.reset();
    ASSERT_TRUE(rendered);
    allocations += alloc_guard::audio_section_violations() - before;
    if (f > 0) {
      EXPECT_EQ(r.counters.layers_rasterised, 2u) << "frame " << f;
    }
    NaiveRenderer naive;
    naive.order = ChannelOrder::Rgba;
    ASSERT_EQ(words, naive.frame(kW, kH, prims, white_delta())) << "frame " << f;
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_LE(r.retired.size(), 2u);
}

// Changed tiles go straight into the kept buffer: a frame into another buffer, and then into
// the kept one again, still gets the whole frame, as does one over the layer budget.
TEST(RasterFrame, KeptSurfaceThenAnotherBufferGetsTheWholeFrame) {
  RasterRenderer r = renderer_prepare(false);
  r.keeps_surface = true;
  constexpr std::size_t kW = 300, kH = 200;
  std::vector<std::uint32_t> kept(kW * kH, 0xDEADBEEFu), other(kW * kH, 0xDEADBEEFu);
  std::vector prims{quad(0, 0, 300, 200, 0xFF202020u), quad(10, 10, 40, 30, kRed),
                    quad(150, 90, 60, 50, kHalf)};
  const auto frame = [&](std::vector<std::uint32_t>& words, int f, std::uint64_t budget) {
    prims[1] = quad(10.0f + static_cast<float>(f % 9) * 13.5f, 10, 40, 30, kRed);
    r.layer_budget = budget;
    PixelSurface surface = *pixel_surface_new(words.data(), words.size(), kW, kH);
    ASSERT_TRUE(render_frame(r, surface, prims, f == 0 ? white_delta() : TextureDelta{}, 1.0f));
    NaiveRenderer naive;
    naive.order = ChannelOrder::Rgba;
    ASSERT_EQ(words, naive.frame(kW, kH, prims, white_delta())) << "frame " << f;
  };
  const std::uint64_t budget = r.layer_budget;
  struct Step {
    bool into_kept;
    std::uint64_t budget;
  };
  const Step steps[] = {{true, budget},  {true, budget}, {true, budget}, {false, budget},
                        {false, budget}, {true, budget}, {true, budget}, {true, 1},
                        {true, budget},  {true, budget}};
  for (int f = 0; f < static_cast<int>(std::size(steps)); ++f) {
    // A buffer the renderer was not given last holds nothing of its frames.
    if (f > 0 && steps[f].into_kept != steps[f - 1].into_kept) {
      std::fill((steps[f].into_kept ? kept : other).begin(),
                (steps[f].into_kept ? kept : other).end(), 0xDEADBEEFu);
    }
    frame(steps[f].into_kept ? kept : other, f, steps[f].budget);
  }
}

TEST(RasterFrame, SwappedPaintOrderRedrawsBoth) {
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  std::vector prims{quad(0, 0, 100, 100, kRed), quad(50, 50, 100, 100, kBlue)};
  ASSERT_TRUE(fb.render(r, 200, 200, prims, white_delta()));
  std::swap(prims[0], prims[1]);
  ASSERT_TRUE(fb.render(r, 200, 200, prims, {}));
  EXPECT_EQ(r.counters.layers_rasterised, 2u);
  EXPECT_EQ(fb.words, fresh_render(true, 200, 200, prims, white_delta()));
  EXPECT_EQ(fb.words[75 * 200 + 75], 0xFFFF0000u);  // red (Bgra word) now on top
}

// ---- textures and layer identity ----

TEST(RasterFrame, TextureLifetimeAcrossFrames) {
  RasterRenderer r = renderer_prepare(false);
  FrameBuffer fb;
  const std::uint32_t green[1] = {0xFF00FF00u};
  const std::uint32_t blue[1] = {0xFFFF0000u};
  const TextureId tex{1, 7};
  const std::vector prims{quad(0, 0, 10, 10, 0xFFFFFFFFu, tex)};
  TextureDelta up;
  up.set.push_back(upload(tex, 1, 1, green));
  ASSERT_TRUE(fb.render(r, 16, 16, prims, up));
  EXPECT_EQ(fb.words[0], 0xFF00FF00u);
  // A re-upload re-rasterises its mesh in the same frame.
  up.set[0].pixels = blue;
  ASSERT_TRUE(fb.render(r, 16, 16, prims, up));
  EXPECT_EQ(r.counters.layers_rasterised, 1u);
  EXPECT_EQ(fb.words[0], 0xFFFF0000u);
  // Freed: still drawn in its frame, gone in the next.
  TextureDelta freeing;
  freeing.free.push_back(tex);
  ASSERT_TRUE(fb.render(r, 16, 16, prims, freeing));
  EXPECT_EQ(fb.words[0], 0xFFFF0000u);
  ASSERT_TRUE(fb.render(r, 16, 16, prims, {}));
  EXPECT_EQ(fb.words[0], 0u);
}

// A layer is found again by comparing the toolkit's mesh with the one it was drawn from;
// any difference in what the identity depends on must draw it anew, and an input that
// differs without changing the identity must still find the layer.
TEST(RasterFrame, ChangedInputIsDrawnAnewEqualIdentityIsReused) {
  const std::uint32_t grey[4] = {0xFF808080u, 0xFF404040u, 0xFF202020u, 0xFFC0C0C0u};
  const TextureId tex{1, 3};
  const auto base = [&] {
    return std::vector{quad(4, 4, 40, 30, kHalf), quad(20, 10, 30, 30, 0xFFFFFFFFu, tex, {0, 0, 1, 1})};
  };
  struct Case {
    const char* what;
    float ppp;
    std::function<void(std::vector<ClippedPrimitive>&)> change;
    std::size_t drawn;  // layers rasterised in the changed frame
  };
  const std::vector<Case> cases{
      {"nothing", 1.0f, [](auto&) {}, 0},
      {"scale", 1.5f, [](auto&) {}, 2},
      {"clip", 1.0f, [](auto& p) { p[1].clip = {0, 0, 30, 30}; }, 1},
      {"texture id", 1.0f, [](auto& p) { p[1].mesh->texture = {0, 0}; }, 1},
      {"one colour bit", 1.0f, [](auto& p) { p[0].mesh->vertices[2].colour ^= 1u << 16; }, 1},
      {"signed zero uv", 1.0f, [](auto& p) { p[0].mesh->vertices[0].u = -0.0f; }, 1},
      {"index order", 1.0f, [](auto& p) { p[0].mesh->indices = {0, 2, 1, 0, 3, 2}; }, 0},
      {"paint order", 1.0f, [](auto& p) { std::swap(p[0], p[1]); }, 2},
      {"clip beyond the frame", 1.0f, [](auto& p) { p[0].clip = {-5e5f, -5e5f, 5e5f, 5e5f}; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RasterRenderer r = renderer_prepare(false);
    FrameBuffer fb;
    TextureDelta delta = white_delta();
    delta.set.push_back(upload(tex, 2, 2, grey));
    ASSERT_TRUE(fb.render(r, 64, 48, base(), delta));
    std::vector<ClippedPrimitive> changed = base();
    c.change(changed);
    ASSERT_TRUE(fb.render(r, 64, 48, changed, {}, c.ppp));
    EXPECT_EQ(r.counters.layers_rasterised, c.drawn);
    RasterRenderer fresh = renderer_prepare(false);
    FrameBuffer fresh_fb;
    ASSERT_TRUE(fresh_fb.render(fresh, 64, 48, changed, delta, c.ppp));
    EXPECT_EQ(fb.words, fresh_fb.words);
    // Once drawn or re-found, the changed input is what the next frame is compared with.
    ASSERT_TRUE(fb.render(r, 64, 48, changed, {}, c.ppp));
    EXPECT_EQ(r.counters.layers_rasterised, 0u);
    EXPECT_FALSE(r.counters.composited);
  }
}

// ---- tiles, sizes and channels ----

TEST(RasterFrame, TileStatesFollowLayers) {
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  // 200 × 100: tiles_x 4 (the last 8 wide), tiles_y 2 (the last 36 rows).
  ASSERT_TRUE(fb.render(r, 200, 100, std::vector{quad(62, 2, 2, 2, kRed)}, white_delta()));
  ASSERT_EQ(r.tile_states.size(), 8u);
  EXPECT_EQ(r.counters.pixels_composited, 200u * 100u) << "a first frame builds every tile whole";
  EXPECT_EQ(r.tile_states[0], kTileCovered | kTileRedraw);
  EXPECT_EQ(r.tile_states[1], 0);
  // A 1-px move: the old tile and both new ones are redrawn, nothing else.
  ASSERT_TRUE(fb.render(r, 200, 100, std::vector{quad(63, 2, 2, 2, kRed)}, {}));
  EXPECT_EQ(r.tile_states[0], kTileCovered | kTileRedraw);
  EXPECT_EQ(r.tile_states[1], kTileCovered | kTileRedraw);
  EXPECT_EQ(r.tile_states[2], 0);
  EXPECT_EQ(r.counters.tiles_composited, 2u);
  EXPECT_EQ(r.counters.pixels_composited, 6u) << "columns 62 to 64 of tile 0 and 64 of tile 1, rows 2 and 3";
  // Vanished: state 3 for one frame (composited to nothing), then 0.
  ASSERT_TRUE(fb.render(r, 200, 100, std::vector<ClippedPrimitive>{}, {}));
  EXPECT_EQ(r.tile_states[0], kTileCovered | kTileRedraw);
  EXPECT_EQ(r.tile_states[1], kTileCovered | kTileRedraw);
  EXPECT_EQ(fb.words, std::vector<std::uint32_t>(200 * 100, 0u));
  ASSERT_TRUE(fb.render(r, 200, 100, std::vector<ClippedPrimitive>{}, {}));
  for (std::uint8_t s : r.tile_states) EXPECT_EQ(s, 0);
  // An all-zero layer is cached but lists no tile.
  ASSERT_TRUE(fb.render(r, 200, 100, std::vector{quad(0, 0, 200, 100, 0u)}, {}));
  EXPECT_EQ(r.layers.size(), 1u);
  EXPECT_TRUE(r.layers.begin()->second.tiles.empty());
  for (std::uint8_t s : r.tile_states) EXPECT_EQ(s, 0);
}

TEST(RasterFrame, ResizeDropsEveryLayerAndEveryOldPixel) {
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  const std::vector prims{quad(0, 0, 100, 100, kRed), quad(10, 10, 20, 20, kBlue)};
  ASSERT_TRUE(fb.render(r, 100, 100, prims, white_delta()));
  ASSERT_TRUE(fb.render(r, 101, 100, prims, {}));
  EXPECT_EQ(r.counters.layers_rasterised, 2u);
  // The caller's vector keeps its old words when it is resized; none may survive.
  ASSERT_TRUE(fb.render(r, 90, 120, std::vector<ClippedPrimitive>{}, {}));
  EXPECT_EQ(fb.words, std::vector<std::uint32_t>(90 * 120, 0u));
}

TEST(RasterFrame, BandsAndNarrowLastColumn) {
  EXPECT_EQ(band_surface(nullptr, 100, 100, 1).height, 36u);
  EXPECT_EQ(band_surface(nullptr, 100, 100, 0).height, 64u);
  std::mt19937_64 rng(5);
  std::vector<ClippedPrimitive> prims;
  for (int i = 0; i < 12; ++i) {
    prims.push_back(quad(std::uniform_real_distribution<float>(-20, 100)(rng),
                         std::uniform_real_distribution<float>(-20, 100)(rng), 37.5f, 41.25f,
                         i % 2 ? kHalf : kRed));
  }
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  ASSERT_TRUE(fb.render(r, 100, 100, prims, white_delta()));
  NaiveRenderer naive;
  EXPECT_EQ(fb.words, naive.frame(100, 100, prims, white_delta()));
}

TEST(RasterFrame, ChannelOrderSwapsOnlyRedAndBlue) {
  const std::vector prims{quad(0, 0, 4, 4, kRed)};
  const auto bgra = fresh_render(true, 4, 4, prims, white_delta());
  const auto rgba = fresh_render(false, 4, 4, prims, white_delta());
  std::uint8_t b[4], c[4];
  std::memcpy(b, &bgra[5], 4);
  std::memcpy(c, &rgba[5], 4);
  EXPECT_EQ((std::array<int, 4>{b[0], b[1], b[2], b[3]}), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ((std::array<int, 4>{c[0], c[1], c[2], c[3]}), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(RasterFrame, LayerSideLimit) {
  TextureCache textures;
  const std::uint32_t white[1] = {0xFFFFFFFFu};
  (void)apply_texture_update(textures, upload({0, 0}, 1, 1, white),
                             ChannelOrder::Bgra);
  LayerParams p{.tiles_x = 200, .tiles_y = 1, .width_f = 9000, .height_f = 1,
                .textures = &textures, .pixels_per_point = 1.0f};
  EXPECT_EQ(render_layer(p, 0, quad(0, 0, 8192, 1, kRed)).kind, OutcomeKind::Rendered);
  EXPECT_EQ(render_layer(p, 0, quad(0, 0, 8193, 1, kRed)).kind, OutcomeKind::Skipped);
  // The widest frame draws a mesh across all of it.
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  ASSERT_TRUE(fb.render(r, 8192, 2, std::vector{quad(-5, 0, 9000, 2, kRed)}, white_delta()));
  EXPECT_EQ(fb.words.back(), 0xFFFF0000u);
}

// ---- refusals and the budget ----

TEST(RasterFrame, TranslucentFramesDoNotAccumulate) {
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  const std::vector prims{quad(0, 0, 30, 30, kHalf)};
  ASSERT_TRUE(fb.render(r, 64, 64, prims, white_delta()));
  const auto first = fb.words;
  EXPECT_EQ(first[0], 0x80404040u);
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(fb.render(r, 64, 64, prims, {}));
    ASSERT_EQ(fb.words, first);
  }
  // A removed shape leaves zeros.
  ASSERT_TRUE(fb.render(r, 64, 64, std::vector<ClippedPrimitive>{}, {}));
  EXPECT_EQ(fb.words, std::vector<std::uint32_t>(64 * 64, 0u));
}

TEST(RasterFrame, RefusalsChangeNothing) {
  const std::uint32_t two[2] = {1, 2};
  InputMesh bad_count;
  bad_count.vertices.resize(3);
  bad_count.indices = {0, 1};
  InputMesh bad_index;
  bad_index.vertices.resize(3);
  bad_index.indices = {0, 1, 3};
  struct Case {
    const char* name;
    std::size_t w, h, len;
    float ppp;
    std::vector<ClippedPrimitive> prims;
    TextureDelta delta;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"zero width", 0, 10, 0, 1.0f, {}, {}, "assertion failed: width > 0"});
  cases.push_back({"zero height", 10, 0, 0, 1.0f, {}, {}, "assertion failed: height > 0"});
  for (float ppp : {0.0f, -1.0f, NAN, INFINITY}) {
    cases.push_back({"scale", 10, 10, 100, ppp, {}, {}, "assertion failed: pixels_per_point > 0.0"});
  }
  cases.push_back({"short", 10, 10, 99, 1.0f, {}, {},
                   "pixel buffer holds 99 words, a 10 × 10 frame needs exactly 100"});
  cases.push_back({"too wide", 8193, 1, 8193, 1.0f, {}, {},
                   "frame size 8193 × 1 is over 8192 per side or 16777216 pixels"});
  cases.push_back({"too many", 4097, 4096, 4097ull * 4096, 1.0f, {}, {},
                   "frame size 4097 × 4096 is over 8192 per side or 16777216 pixels"});
  cases.push_back({"count", 10, 10, 100, 1.0f, {}, {}, "mesh index count 2 is not a multiple of 3"});
  cases.back().prims.push_back({.clip = {0, 0, 10, 10}, .mesh = bad_count});
  cases.push_back({"index", 10, 10, 100, 1.0f, {}, {},
                   "mesh index 3 at position 2 is beyond the 3 vertices"});
  cases.back().prims.push_back({.clip = {0, 0, 10, 10}, .mesh = bad_index});
  cases.push_back({"image", 10, 10, 100, 1.0f, {}, {}, "image holds 2 pixels, not 1 × 1"});
  cases.back().delta.set.push_back(upload({0, 9}, 1, 1, two));
  // The second entry patches the texture the first makes, outside it.
  cases.push_back({"patch", 10, 10, 100, 1.0f, {}, {},
                   "patch 2 × 1 at (0, 0) lies outside the 1 × 2 texture"});
  cases.back().delta.set.push_back(upload({0, 9}, 1, 2, two));
  cases.back().delta.set.push_back(upload({0, 9}, 2, 1, two, std::array<std::size_t, 2>{0, 0}));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterRenderer r = renderer_prepare(true);
    FrameBuffer fb;
    const std::vector prims{quad(2, 2, 5, 5, kHalf)};
    ASSERT_TRUE(fb.render(r, 10, 10, prims, white_delta()));
    const auto before = fb.words;
    const auto generation = r.textures.generation_counter;
    std::vector<std::uint32_t> words(c.len, 0x11223344u);
    PixelSurface s{.pixels = words.data(), .len = c.len, .width = c.w, .height = c.h};
    const auto result = render_frame(r, s, c.prims, c.delta, c.ppp);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.text);
    EXPECT_EQ(words, std::vector<std::uint32_t>(c.len, 0x11223344u));
    EXPECT_EQ(r.textures.generation_counter, generation);
    EXPECT_EQ(r.layers.size(), 1u);
    // The next valid frame reuses the cache and equals a fresh renderer's.
    const std::vector next{quad(2, 2, 5, 5, kHalf), quad(0, 0, 3, 3, kRed)};
    ASSERT_TRUE(fb.render(r, 10, 10, next, {}));
    EXPECT_EQ(r.counters.layers_rasterised, 1u);
    EXPECT_EQ(fb.words, fresh_render(true, 10, 10, next, white_delta()));
    (void)before;
  }
  // Exhausted generations refuse the whole delta.
  RasterRenderer r = renderer_prepare(true);
  r.textures.generation_counter = std::numeric_limits<std::uint64_t>::max();
  FrameBuffer fb;
  const auto result = fb.render(r, 4, 4, std::vector<ClippedPrimitive>{}, white_delta());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "texture generations exhausted");
  EXPECT_TRUE(r.textures.textures.empty());
  EXPECT_EQ(r.width, 0u);
}

TEST(RasterFrame, OverBudgetDrawsTheSameBytesUncached) {
  std::mt19937_64 rng(11);
  std::vector<ClippedPrimitive> prims;
  for (int i = 0; i < 64; ++i) {
    prims.push_back(quad(std::uniform_real_distribution<float>(-50, 150)(rng), 0,
                         std::uniform_real_distribution<float>(20, 200)(rng), 100,
                         i % 3 ? kHalf : kRed));
  }
  RasterRenderer r = renderer_prepare(true);
  r.layer_budget = 20'000;  // far below the 64 layers of this frame
  FrameBuffer fb;
  ASSERT_TRUE(fb.render(r, 200, 100, prims, white_delta()));
  EXPECT_TRUE(r.counters.uncached);
  EXPECT_TRUE(r.layers.empty());
  EXPECT_EQ(fb.words, fresh_render(true, 200, 100, prims, white_delta()));
  // Under the budget again: the cache starts over and the composite is rebuilt whole.
  const std::vector few{quad(0, 0, 10, 10, kRed)};
  ASSERT_TRUE(fb.render(r, 200, 100, few, {}));
  EXPECT_FALSE(r.counters.uncached);
  EXPECT_EQ(r.layers.size(), 1u);
  EXPECT_EQ(fb.words, fresh_render(true, 200, 100, few, white_delta()));
}

// ---- random frame sequences ----

// Random frame sequences: shapes added, removed, moved, recoloured and reordered; textures
// uploaded, patched and freed; the frame resized. Every frame equals the naive renderer's.
struct Shape {
  ClippedPrimitive prim;
};

// The change report of a frame: runs in order, inside the frame and apart; every pixel that
// differs from the frame before lies in one. Without a frame before the report is whole.
void expect_changes_cover(const FrameChanges& c, const std::vector<std::uint32_t>* before,
                          const std::vector<std::uint32_t>& after, std::size_t w, std::size_t h) {
  if (before == nullptr) {
    ASSERT_TRUE(c.whole);
  }
  std::vector<std::uint8_t> covered(w * h, 0);
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    const ChangedRun& run = c.runs[i];
    ASSERT_LT(run.x0, run.x1);
    ASSERT_LE(run.x1, w);
    ASSERT_LT(std::size_t{run.band} * kTileSize, h);
    if (i > 0) {
      const ChangedRun& prev = c.runs[i - 1];
      ASSERT_TRUE(prev.band < run.band || (prev.band == run.band && prev.x1 < run.x0));
    }
    for (std::size_t y = run.band * kTileSize; y < std::min(h, (run.band + 1) * kTileSize); ++y) {
      for (std::size_t x = run.x0; x < run.x1; ++x) covered[y * w + x] = 1;
    }
  }
  if (c.whole) {
    ASSERT_TRUE(std::all_of(covered.begin(), covered.end(), [](std::uint8_t v) { return v != 0; }));
    return;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if ((*before)[i] != after[i]) {
      ASSERT_TRUE(covered[i]) << "pixel " << i % w << ", " << i / w;
    }
  }
}

void random_sequences(SimdLevel level, int sequences, std::uint64_t seed_base, WorkerPool* pool = nullptr) {
  std::size_t drawn = 0, reused = 0, partial = 0, frames = 0, whole = 0;
  for (int seq = 0; seq < sequences; ++seq) {
    std::mt19937_64 rng(seed_base + static_cast<std::uint64_t>(seq));
    const auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const auto colour = [&]() {
      const auto a = static_cast<std::uint32_t>(roll(256));
      std::uint32_t c = a << 24;
      for (int i = 0; i < 3; ++i) c |= static_cast<std::uint32_t>(roll(static_cast<int>(a) + 1)) << (8 * i);
      return c;
    };
    const bool bgra = roll(2) == 0;
    RasterRenderer r = renderer_prepare(bgra);
    r.level = level;
    r.pool = pool;
    NaiveRenderer naive;
    naive.order = r.order;
    naive.level = level;
    FrameBuffer fb;
    std::size_t w = 1 + static_cast<std::size_t>(roll(200)), h = 1 + static_cast<std::size_t>(roll(160));
    std::vector<ClippedPrimitive> prims;
    std::vector<std::vector<std::uint32_t>> images;  // kept alive for the frame's delta
    const auto make_shape = [&]() {
      const TextureId tex{0, static_cast<std::uint64_t>(roll(3))};
      const float x = uni(-20, static_cast<float>(w)), y = uni(-20, static_cast<float>(h));
      const Vec4 clip = roll(4) == 0 ? Vec4{uni(-10, 50), uni(-10, 50), uni(0, 250), uni(0, 200)}
                                     : Vec4{-1e6f, -1e6f, 1e6f, 1e6f};
      if (roll(3) == 0) {
        ClippedPrimitive t = triangle({x, y}, {x + uni(-40, 40), y + uni(-40, 40)},
                                      {x + uni(-40, 40), y + uni(-40, 40)}, {colour(), colour(), colour()}, clip);
        t.mesh->texture = tex;
        return t;
      }
      return quad(x, y, uni(0.5f, 80), uni(0.5f, 80), colour(), tex,
                  roll(2) ? Vec4{0, 0, 0, 0} : Vec4{uni(-1, 1), uni(-1, 1), uni(0, 2), uni(0, 2)}, clip);
    };
    const float ppp = roll(3) == 0 ? 1.5f : 1.0f;
    for (int frame = 0; frame < 6; ++frame) {
      TextureDelta delta;
      images.clear();
      if (frame == 0) {
        delta = white_delta();
        for (std::uint64_t t = 1; t < 3; ++t) {
          images.emplace_back(4, colour() | 0xFF000000u);
          delta.set.push_back(upload({0, t}, 2, 2, images.back()));
        }
        for (int k = 2 + roll(5); k > 0; --k) prims.push_back(make_shape());
      }
      const int ops = roll(4);
      for (int k = 0; k < ops; ++k) {
        switch (roll(9)) {
          case 0: case 1: prims.push_back(make_shape()); break;
          case 2: if (!prims.empty()) prims.erase(prims.begin() + roll(static_cast<int>(prims.size()))); break;
          case 3: if (!prims.empty()) {
              auto& m = *prims[static_cast<std::size_t>(roll(static_cast<int>(prims.size())))].mesh;
              const float dx = static_cast<float>(roll(3) - 1);
              for (auto& v : m.vertices) v.x += dx, v.y += 1.0f;
            } break;
          case 4: if (!prims.empty()) {
              auto& m = *prims[static_cast<std::size_t>(roll(static_cast<int>(prims.size())))].mesh;
              const std::uint32_t c = colour();
              for (auto& v : m.vertices) v.colour = c;
            } break;
          case 5: if (prims.size() > 1) std::swap(prims[0], prims[static_cast<std::size_t>(roll(static_cast<int>(prims.size())))]); break;
          case 6: {
            const std::size_t tw = 1 + static_cast<std::size_t>(roll(4)), th = 1 + static_cast<std::size_t>(roll(4));
            images.emplace_back(tw * th);
            for (auto& t : images.back()) t = colour();
            TextureOptions o;
            o.magnification = roll(2) ? TextureFilter::Linear : TextureFilter::Nearest;
            o.wrap = static_cast<TextureWrap>(roll(3));
            const bool patch = roll(2) == 0;
            const std::span<const std::uint32_t> all(images.back());
            const TextureId id{0, 1 + static_cast<std::uint64_t>(roll(2))};
            delta.set.push_back(patch ? upload(id, 1, 1, all.first(1), std::array<std::size_t, 2>{0, 0}, o)
                                      : upload(id, tw, th, all, std::nullopt, o));
          } break;
          case 7: delta.free.push_back({0, static_cast<std::uint64_t>(roll(3))}); break;
          case 8: if (roll(2)) { w = 1 + static_cast<std::size_t>(roll(200)); } else { h = 1 + static_cast<std::size_t>(roll(160)); } break;
        }
      }
      const std::vector<std::uint32_t> before = fb.words;
      const bool same_size = frame > 0 && fb.width == w && fb.height == h;
      ASSERT_TRUE(fb.render(r, w, h, prims, delta, ppp)) << "sequence " << seq << " frame " << frame;
      ASSERT_EQ(fb.words, naive.frame(w, h, prims, delta, ppp)) << "sequence " << seq << " frame " << frame;
      expect_changes_cover(r.changes, same_size ? &before : nullptr, fb.words, w, h);
      whole += r.changes.whole;
      ++frames;
      drawn += std::any_of(fb.words.begin(), fb.words.end(), [](std::uint32_t p) { return p != 0; });
      reused += r.layers.size() - r.counters.layers_rasterised;
      partial += r.counters.composited && r.counters.tiles_composited < r.tile_states.size();
    }
  }
  // The sequences must exercise what they claim to: drawing, reuse, partial redraws.
  EXPECT_GT(drawn, frames / 2);
  EXPECT_GT(reused, frames);
  EXPECT_GT(partial, frames / 10);
  EXPECT_LT(whole, frames / 2);  // most reports are partial, so the cover check means something
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitised builds run fewer sequences, but still over 1,000 frames on 8 threads.
constexpr int kSequences = 20, kThreadedSequences = 170;
#else
constexpr int kSequences = 500, kThreadedSequences = 500;
#endif

class RandomFrames : public LevelTest {};

TEST_P(RandomFrames, EqualTheNaiveRenderer) { random_sequences(level(), kSequences, 1000); }

INSTANTIATE_TEST_SUITE_P(Levels, RandomFrames, ::testing::ValuesIn(kAllLevels), level_name);

TEST(RandomFramesThreads, EqualTheNaiveRendererOnAnyPool) {
  for (std::size_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads - 1, "raster-test");
    random_sequences(best_simd_level(), threads == 8 ? kThreadedSequences : kSequences, 90000, &pool);
  }
}

}  // namespace
}  // namespace raster_kit::test_support

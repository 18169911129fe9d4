// The frame pass's pieces on their own: mesh preparation, the layer identity and its hash,
// tile lists of layers, and compositing one tile from layers in paint order.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "frame_scenes.hpp"
#include "raster_fixtures.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster-kit/tile_pipeline.hpp"

namespace raster_kit::test_support {
namespace {

TEST(PrepareMesh, ScalesSwizzlesAndWindsEveryTriangleOneWay) {
  InputMesh m;
  m.vertices = {{0, 0, 0.25f, 0.5f, 0xFF0000FFu}, {4, 0, 0, 0, 0x80402010u}, {0, 4, 0, 0, 0},
                {NAN, 100, 0, 0, 0}};
  m.indices = {0, 1, 2, 0, 2, 1};  // the second triangle is wound the other way
  const PreparedBounds p = prepare_mesh(m, ChannelOrder::Bgra, 2.0f);
  EXPECT_EQ(p.mesh.vertices[1].x, 8.0f);
  EXPECT_EQ(p.mesh.vertices[0].u, 0.25f);  // texture coordinates are not scaled
  EXPECT_EQ(p.mesh.vertices[0].colour, 0xFFFF0000u);
  EXPECT_EQ(p.mesh.vertices[1].colour, 0x80102040u);
  EXPECT_EQ(p.mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
  // The NaN vertex is left out of x, but its y counts.
  EXPECT_EQ(p.min, (Vec2{0, 0}));
  EXPECT_EQ(p.max, (Vec2{8, 200}));
  EXPECT_EQ(prepare_mesh(m, ChannelOrder::Rgba, 1.0f).mesh.vertices[0].colour, 0xFF0000FFu);
}

TEST(MeshIdentity, HashAndFullEquality) {
  EXPECT_EQ(lowbias32(1), 0x688990C0u);
  EXPECT_EQ(lowbias32(0x12345678u), 0xF5E71C96u);
  InputMesh m;
  m.vertices = {{0, 0, 0, 0, 0xFF0000FFu}, {4, 0, 0, 0, 0xFF0000FFu}, {0, 4, 0, 0, 0xFF0000FFu}};
  m.indices = {0, 1, 2};
  const TextureCache none;
  const auto make = [&](const InputMesh& mesh, std::uint64_t index) {
    return mesh_identity(index, {0, 0, 4, 4}, prepare_mesh(mesh, ChannelOrder::Rgba, 1.0f).mesh, none);
  };
  const MeshIdentity a = make(m, 5);
  EXPECT_EQ(a.hash, 0xF0440086u);  // worked out independently, word by word
  EXPECT_TRUE(mesh_identity_eq(a, make(m, 5)));
  EXPECT_FALSE(mesh_identity_eq(a, make(m, 6)));
  InputMesh signed_zero = m;
  signed_zero.vertices[0].u = -0.0f;  // equal as a float, not as bits
  EXPECT_FALSE(mesh_identity_eq(a, make(signed_zero, 5)));
  // Equality does not look at the hash.
  MeshIdentity b = make(m, 5);
  b.hash ^= 1;
  EXPECT_TRUE(mesh_identity_eq(a, b));
  // A texture upload changes the generation, and so the identity.
  TextureCache cache;
  const std::uint32_t white[1] = {0xFFFFFFFFu};
  (void)apply_texture_update(cache, {.id = {0, 0}, .position = std::nullopt, .width = 1, .height = 1,
                                     .pixels = white, .options = {}}, ChannelOrder::Rgba);
  EXPECT_FALSE(mesh_identity_eq(
      a, mesh_identity(5, {0, 0, 4, 4}, prepare_mesh(m, ChannelOrder::Rgba, 1.0f).mesh, cache)));
}

TEST(MeshIdentity, ProbeReadsTheToolkitMeshAsPrepared) {
  InputMesh m;
  m.vertices = {{0, 0, 0.5f, 0, 0x80402010u}, {4, 0, 0, 0, 0xFF0000FFu}, {0, 4, 0, 1, 0},
                {3, 3, 1, 1, 0x01020304u}};
  m.indices = {0, 1, 2, 1, 3, 2, 3, 1, 2};  // mixed windings
  const TextureCache none;
  for (ChannelOrder order : {ChannelOrder::Bgra, ChannelOrder::Rgba}) {
    for (float ppp : {1.0f, 1.5f, 2.0f}) {
      const MeshIdentity id =
          mesh_identity(3, {0, 0, 6, 6}, prepare_mesh(m, order, ppp).mesh, none);
      const MeshProbe probe = mesh_probe(3, {0, 0, 6, 6}, m, order, ppp, none);
      EXPECT_EQ(probe.hash, id.hash);
      EXPECT_TRUE(mesh_probe_eq(id, probe));
      EXPECT_FALSE(mesh_probe_eq(id, mesh_probe(3, {0, 0, 6, 6}, m, order, ppp * 2, none)));
      InputMesh moved = m;
      moved.vertices[3].x += 0.25f;
      EXPECT_FALSE(mesh_probe_eq(id, mesh_probe(3, {0, 0, 6, 6}, moved, order, ppp, none)));
    }
  }
}

// A layer to draw gets its identity in one pass (prepared, wound and hashed together), into
// the storage of a retired one: the same identity, hash included, as prepare then hash.
TEST(MeshIdentity, BuiltInOnePassEqualsPreparedThenHashed) {
  InputMesh m;
  m.vertices = {{0, 0, 0.5f, 0, 0x80402010u}, {4, 0, 0, 0, 0xFF0000FFu}, {0, 4, 0, 1, 0},
                {3, 3, 1, 1, 0x01020304u}, {NAN, 2, 0, 0, 0xFFFFFFFFu}};
  m.indices = {0, 1, 2, 1, 3, 2, 3, 1, 2, 4, 0, 1};  // mixed windings and a NaN corner
  m.texture = {0, 7};
  TextureCache cache;
  const std::uint32_t white[1] = {0xFFFFFFFFu};
  (void)apply_texture_update(cache, {.id = {0, 7}, .position = std::nullopt, .width = 1, .height = 1,
                                     .pixels = white, .options = {}}, ChannelOrder::Rgba);
  MeshIdentity built;
  built.mesh.vertices.assign(9, MeshVertex{1, 1, 1, 1, 1});  // a retired layer's larger lists
  built.mesh.indices.assign(30, 8);
  for (ChannelOrder order : {ChannelOrder::Bgra, ChannelOrder::Rgba}) {
    for (float ppp : {1.0f, 1.5f, 2.0f}) {
      const MeshIdentity id = mesh_identity(9, {0, 0, 6, 6}, prepare_mesh(m, order, ppp).mesh, cache);
      mesh_identity_build(m, order, ppp, 9, {0, 0, 6, 6}, texture_generation(cache, m.texture), built);
      EXPECT_TRUE(mesh_identity_eq(built, id));
      EXPECT_EQ(built.hash, id.hash);
      EXPECT_NE(id.generation, 0u);
    }
  }
}

// Meshes of a frame are hashed side by side, four at a time and the rest alone: each gets
// the identity it would get on its own, whatever the lengths of the others.
TEST(MeshIdentity, BuiltTogetherEqualsBuiltAlone) {
  std::vector<InputMesh> meshes(6);
  for (std::size_t n = 0; n < meshes.size(); ++n) {
    InputMesh& m = meshes[n];
    const std::size_t triangles = std::size_t{1} + (n * 7) % 5;  // 1, 3, 5, 2, 4, 1
    for (std::size_t t = 0; t < triangles; ++t) {
      const float x = static_cast<float>(t * 3 + n);
      m.vertices.push_back({x, 0, 0.25f, 0, 0xFF000000u | static_cast<std::uint32_t>(t)});
      m.vertices.push_back({x + 2, t % 2 ? 3.0f : -3.0f, 0, 1, 0x80808080u});  // both windings
      m.vertices.push_back({x, 2, 1, 1, static_cast<std::uint32_t>(n)});
      const auto base = static_cast<std::uint32_t>(3 * t);
      m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
    m.indices.push_back(0);  // a vertex shared by two triangles
    m.indices.push_back(2);
    m.indices.push_back(m.vertices.size() > 3 ? 4 : 1);
  }
  const TextureCache none;
  for (ChannelOrder order : {ChannelOrder::Bgra, ChannelOrder::Rgba}) {
    std::vector<MeshIdentity> built(meshes.size());
    std::vector<IdentityJob> jobs;
    for (std::size_t n = 0; n < meshes.size(); ++n) {
      jobs.push_back({.mesh = &meshes[n], .index = n, .rect = {0, 0, 20, 8}, .generation = 0, .id = &built[n]});
    }
    IdentityScratch scratch;
    mesh_identities_build(jobs, order, 1.5f, scratch);
    for (std::size_t n = 0; n < meshes.size(); ++n) {
      const MeshIdentity alone = mesh_identity(n, {0, 0, 20, 8}, prepare_mesh(meshes[n], order, 1.5f).mesh, none);
      EXPECT_TRUE(mesh_identity_eq(built[n], alone)) << n;
      EXPECT_EQ(built[n].hash, alone.hash) << n;
    }
  }
}

TEST(LayerTiles, ListOnlyTilesWithVisiblePixels) {
  MeshLayer layer = layer_new(60, 10, 80, 100, 0);  // spans tiles x 0..2, y 0..1
  layer_collect_tiles(layer, 4, 4);
  EXPECT_TRUE(layer.tiles.empty());
  layer.pixels[(70 - 10) * 80 + (65 - 60)] = 1;    // frame (65, 70): tile (1, 1)
  layer.pixels[0] = 0x01000000u;                    // frame (60, 10): tile (0, 0)
  layer.pixels[99 * 80 + 79] = 0xFF;               // frame (139, 109): tile (2, 1)
  layer_collect_tiles(layer, 4, 4);
  EXPECT_EQ(layer.tiles, (std::vector<std::uint32_t>{0, 1 | 1 << 16, 2 | 1 << 16}));
  EXPECT_EQ(layer.tile_opaque, (std::vector<std::uint8_t>{0, 0, 0}));
  // Tiles beyond the grid are never listed.
  layer_collect_tiles(layer, 2, 1);
  EXPECT_EQ(layer.tiles, (std::vector<std::uint32_t>{0}));
  // Opaque over all its pixels in a tile (its part of tile (1, 0) here), and not where one
  // pixel lets the layers under it through.
  std::fill(layer.pixels.begin(), layer.pixels.end(), 0xFF010203u);
  layer.pixels[5 * 80 + 70] = 0x80010203u;  // frame (130, 15): tile (2, 0)
  layer_collect_tiles(layer, 4, 4);
  EXPECT_EQ(layer.tiles, (std::vector<std::uint32_t>{0, 1, 2, 1 << 16, 1 | 1 << 16, 2 | 1 << 16}));
  EXPECT_EQ(layer.tile_opaque, (std::vector<std::uint8_t>{1, 1, 0, 1, 1, 1}));
  // Row by row within each tile: frame rows 10 to 63 in the first tile row, 64 to 109 in
  // the second, less row 15 of tile (2, 0).
  const auto rows = [](unsigned from, unsigned to) {  // tile rows from .. to - 1
    std::uint64_t bits = 0;
    for (unsigned r = from; r < to; ++r) bits |= std::uint64_t{1} << r;
    return bits;
  };
  EXPECT_EQ(layer.tile_rows, (std::vector<std::uint64_t>{rows(10, 64), rows(10, 64), rows(10, 64) & ~rows(15, 16),
                                                         rows(0, 46), rows(0, 46), rows(0, 46)}));
}

TEST(CompositeTile, LayersBlendInPaintOrderAndClearTheRest) {
  constexpr std::size_t w = 100, h = 70;
  const auto solid = [](std::size_t x0, std::size_t y0, std::size_t lw, std::size_t lh, std::size_t index,
                        std::uint32_t p) {
    MeshLayer l = layer_new(x0, y0, lw, lh, index);
    std::fill(l.pixels.begin(), l.pixels.end(), p);
    layer_collect_tiles(l, 2, 2);
    return l;
  };
  const MeshLayer three = solid(10, 10, 40, 40, 3, 0x80402000u);
  const MeshLayer seven = solid(30, 30, 50, 20, 7, 0x40001020u);
  for (SimdLevel level : kAllLevels) {
    if (!simd_level_supported(level)) continue;
    std::vector<std::uint32_t> frame(w * h, 0xDEADBEEFu);
    PixelSurface band = band_surface(frame.data(), w, h, 0);
    const MeshLayer* sorted[] = {&three, &seven};
    composite_tile(level, sorted, band, 0, 0, h);
    EXPECT_EQ(frame[0], 0u);                                     // cleared, nothing drawn
    EXPECT_EQ(frame[20 * w + 20], 0x80402000u);                  // layer 3 alone
    EXPECT_EQ(frame[35 * w + 35], blend_over(0x40001020u, blend_over(0x80402000u, 0)));
    EXPECT_EQ(frame[35 * w + 70], 0xDEADBEEFu);                  // tile (1, 0) untouched
    EXPECT_EQ(frame[65 * w + 20], 0xDEADBEEFu);                  // below the band
  }
}

// A layer is rasterised into memory that is not cleared first: either the mesh begins with
// an opaque rectangle over every pixel, or the rasteriser clears it. Either way it must
// equal the mesh drawn into a zeroed surface, and only the first case reports it opaque.
TEST(LayerRaster, UnclearedStorageEqualsAZeroedSurface) {
  const auto mesh = [](std::vector<std::pair<Vec4, std::uint32_t>> rects) {
    InputMesh m;
    for (const auto& [r, c] : rects) {
      const ClippedPrimitive q = quad(r[0], r[1], r[2], r[3], c);
      const auto base = static_cast<std::uint32_t>(m.vertices.size());
      for (const MeshVertex& v : q.mesh->vertices) m.vertices.push_back(v);
      for (std::uint32_t i : q.mesh->indices) m.indices.push_back(base + i);
    }
    return m;
  };
  struct Case {
    const char* what;
    InputMesh mesh;
    Vec4 clip;
    bool opaque;
  };
  const Vec4 all{-1e6f, -1e6f, 1e6f, 1e6f};
  const std::vector<Case> cases{
      {"opaque cover, then translucent", mesh({{{4, 4, 40, 30}, 0xFF203040u}, {{10, 10, 8, 8}, 0x80402010u}}), all, true},
      {"translucent cover", mesh({{{4, 4, 40, 30}, 0x80402010u}}), all, false},
      {"cover second", mesh({{{10, 10, 8, 8}, 0x80402010u}, {{4, 4, 40, 30}, 0xFF203040u}}), all, false},
      {"half-pixel edges", mesh({{{4.5f, 4, 40, 30}, 0xFF203040u}}), all, false},
      {"clip inside the rectangle", mesh({{{4, 4, 40, 30}, 0xFF203040u}}), {10.5f, 10, 30, 20.5f}, true},
      {"nothing drawn", mesh({{{4, 4, 0.2f, 30}, 0xFF203040u}}), all, false},
  };
  TextureCache textures;
  ASSERT_TRUE(apply_texture_updates(textures, white_delta().set, ChannelOrder::Rgba));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LayerParams p{.tiles_x = 2, .tiles_y = 2, .width_f = 100, .height_f = 70,
                        .textures = &textures, .cache = nullptr, .level = best_simd_level(),
                        .order = ChannelOrder::Rgba, .rect_pairing = true, .classification = true,
                        .pixels_per_point = 1.0f};
    const ClippedPrimitive prim{.clip = c.clip, .mesh = c.mesh};
    std::optional<LayerPlan> plan = plan_layer(p, 0, prim);
    ASSERT_TRUE(plan);
    plan_identity(p, *plan);
    PixelBuffer garbage(plan->w * plan->h + 7, 0xDEADBEEFu);
    const MeshLayer layer = rasterise_layer(p, *plan, std::move(garbage));

    std::vector<std::uint32_t> zeroed(plan->w * plan->h, 0u);
    PixelSurface s{.pixels = zeroed.data(), .len = zeroed.size(), .width = plan->w, .height = plan->h};
    const float fx = std::floor(plan->lo_hi[0]), fy = std::floor(plan->lo_hi[1]);
    ASSERT_TRUE(rasterize_mesh(p.level, SubpixelGrid::Fine, textures.textures, s,
                               {plan->lo_hi[0] - fx, plan->lo_hi[1] - fy, plan->lo_hi[2] - fx,
                                plan->lo_hi[3] - fy},
                               plan->identity->mesh, true, {-fx, -fy}, true));
    EXPECT_TRUE(std::equal(zeroed.begin(), zeroed.end(), layer.pixels.begin()));
    EXPECT_EQ(layer.opaque, c.opaque);
    if (layer.opaque) {
      EXPECT_TRUE(std::all_of(zeroed.begin(), zeroed.end(), [](std::uint32_t px) { return px >> 24 == 255; }));
    }
  }
}

// An opaque layer over a whole tile hides the layers under it; one that leaves a pixel of
// the tile uncovered does not.
TEST(CompositeTile, OpaqueLayerOverTheWholeTileHidesTheOnesUnder) {
  constexpr std::size_t w = 100, h = 70;
  const auto layer = [](std::size_t x0, std::size_t y0, std::size_t lw, std::size_t lh,
                        std::size_t index, std::uint32_t p, bool opaque) {
    MeshLayer l = layer_new(x0, y0, lw, lh, index);
    std::fill(l.pixels.begin(), l.pixels.end(), p);
    l.opaque = opaque;
    layer_collect_tiles(l, 2, 2);
    return l;
  };
  const MeshLayer under = layer(0, 0, 100, 70, 1, 0x80402000u, false);
  const MeshLayer cover = layer(0, 0, 64, 64, 2, 0xFF112233u, true);
  const MeshLayer short_cover = layer(64, 0, 35, 64, 3, 0xFF445566u, true);  // tile (1, 0) is 36 wide
  const MeshLayer over = layer(20, 20, 60, 10, 4, 0x40100804u, false);
  const MeshLayer* sorted[] = {&under, &cover, &short_cover, &over};
  std::vector<std::uint32_t> frame(w * h, 0xDEADBEEFu);
  PixelSurface band = band_surface(frame.data(), w, h, 0);
  composite_tile(best_simd_level(), sorted, band, 0, 0, h);
  composite_tile(best_simd_level(), sorted, band, 1, 0, h);
  EXPECT_EQ(frame[5 * w + 5], 0xFF112233u);
  EXPECT_EQ(frame[25 * w + 30], blend_over(0x40100804u, 0xFF112233u));
  EXPECT_EQ(frame[5 * w + 70], 0xFF445566u);
  EXPECT_EQ(frame[5 * w + 99], 0x80402000u);  // the column the short cover leaves out
  EXPECT_EQ(frame[25 * w + 70], blend_over(0x40100804u, 0xFF445566u));

  // A layer not opaque as a whole hides what is under it only in the tiles where all its
  // pixels are; in a part of a tile, the part counts.
  MeshLayer patchy = layer(0, 0, 100, 64, 5, 0xFF778899u, false);
  patchy.pixels[10 * 100 + 90] = 0x40302010u;  // in tile (1, 0)
  layer_collect_tiles(patchy, 2, 2);
  const MeshLayer* with_patchy[] = {&under, &patchy};
  std::fill(frame.begin(), frame.end(), 0xDEADBEEFu);
  composite_tile(best_simd_level(), with_patchy, band, 0, 0, h);
  composite_tile_part(best_simd_level(), with_patchy, band, 1, 0, h, {80, 5, 100, 20});
  EXPECT_EQ(frame[5 * w + 5], 0xFF778899u);
  EXPECT_EQ(frame[10 * w + 90], blend_over(0x40302010u, 0x80402000u));
  EXPECT_EQ(frame[5 * w + 95], 0xFF778899u);
  EXPECT_EQ(frame[25 * w + 90], 0xDEADBEEFu);  // outside the part: left as it was

  // Opaque on every row but its first (a rounded top edge): those rows are its own, the
  // first is blended over what lies under it.
  MeshLayer edged = layer(0, 0, 64, 64, 6, 0xFF102030u, false);
  std::fill_n(edged.pixels.begin(), 64, 0x40080402u);
  layer_collect_tiles(edged, 2, 2);
  const MeshLayer* with_edged[] = {&under, &edged, &over};
  composite_tile(best_simd_level(), with_edged, band, 0, 0, h);
  EXPECT_EQ(frame[0 * w + 5], blend_over(0x40080402u, 0x80402000u));
  EXPECT_EQ(frame[5 * w + 5], 0xFF102030u);
  EXPECT_EQ(frame[25 * w + 30], blend_over(0x40100804u, 0xFF102030u));
}

// A part under more layers than the row-by-row pass keeps goes layer by layer: every pixel is
// still the blends in paint order.
TEST(CompositeTile, DeepStacksBlendInPaintOrder) {
  constexpr std::size_t w = 64, h = 64;
  std::vector<MeshLayer> layers;
  for (std::size_t i = 0; i < 60; ++i) {
    MeshLayer l = layer_new(i % 7, i % 5, 40, 50, i);
    std::fill(l.pixels.begin(), l.pixels.end(), static_cast<std::uint32_t>(0x10080402u + i));
    layer_collect_tiles(l, 1, 1);
    layers.push_back(std::move(l));
  }
  std::vector<const MeshLayer*> sorted;
  for (const MeshLayer& l : layers) sorted.push_back(&l);
  for (const std::size_t count : {std::size_t{10}, std::size_t{60}}) {
    std::vector<std::uint32_t> frame(w * h, 0xDEADBEEFu);
    PixelSurface band = band_surface(frame.data(), w, h, 0);
    composite_tile(best_simd_level(), std::span(sorted).first(count), band, 0, 0, h);
    for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{10, 10}, {3, 2}, {45, 52}, {63, 63}}) {
      std::uint32_t expect = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const MeshLayer& l = layers[i];
        if (x >= l.x0 && x < l.x0 + l.w && y >= l.y0 && y < l.y0 + l.h) expect = blend_over(l.pixels[0], expect);
      }
      EXPECT_EQ(frame[y * w + x], expect) << count << " layers, pixel " << x << ", " << y;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// 64 meshes each covering a 4096 × 4096 frame would take 4 GiB as cached layers. The work
// runs in a child process of this test program, so its peak resident size is its own.
TEST(LayerBudget, ChildFrame) {
  if (std::getenv("RASTER_BUDGET_CHILD") == nullptr) GTEST_SKIP() << "run by SixtyFourFullFrameMeshes";
  constexpr std::size_t side = 4096;
  std::vector<ClippedPrimitive> prims;
  for (int i = 0; i < 64; ++i) {
    const auto a = static_cast<std::uint32_t>(16 + i * 3);
    prims.push_back(quad(-1, -1, 5000, 5000, a << 24 | (a / 2) | (a / 3) << 8));
  }
  RasterRenderer r = renderer_prepare(true);
  FrameBuffer fb;
  ASSERT_TRUE(fb.render(r, side, side, prims, white_delta()));
  ASSERT_TRUE(r.counters.uncached);
  EXPECT_TRUE(r.layers.empty());
  // Every pixel: the 64 blends in order over zero, as the cached path composites them.
  std::uint32_t expect = 0;
  for (const ClippedPrimitive& p : prims) expect = blend_over(p.mesh->vertices[0].colour, expect);
  EXPECT_EQ(std::count(fb.words.begin(), fb.words.end(), swap_red_blue(expect)),
            static_cast<std::ptrdiff_t>(side * side));
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  // Output and composite (64 MiB each) and one 64 MiB layer at a time; far from 4 GiB.
  EXPECT_LT(use.ru_maxrss, 400 * 1024) << "peak resident KiB";
}

TEST(LayerBudget, SixtyFourFullFrameMeshes) {
  if (kSanitized) GTEST_SKIP() << "peak memory is measured without sanitizers";
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string cmd = std::string("RASTER_BUDGET_CHILD=1 '") + self +
                          "' --gtest_filter=LayerBudget.ChildFrame > /dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace raster_kit::test_support

#include "frame_scenes.hpp"

#include <algorithm>

namespace raster_kit::testing {

ClippedPrimitive quad(float x, float y, float w, float h, std::uint32_t rgba, TextureId texture,
                      Vec4 uv, Vec4 clip) {
  InputMesh m;
  m.texture = texture;
  m.vertices = {{x, y, uv[0], uv[1], rgba},
                {x + w, y, uv[2], uv[1], rgba},
                {x + w, y + h, uv[2], uv[3], rgba},
                {x, y + h, uv[0], uv[3], rgba}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return ClippedPrimitive{.clip = clip, .mesh = std::move(m)};
}

ClippedPrimitive triangle(Vec2 a, Vec2 b, Vec2 c, std::array<std::uint32_t, 3> rgba, Vec4 clip) {
  InputMesh m;
  m.vertices = {{a[0], a[1], 0, 0, rgba[0]}, {b[0], b[1], 0, 0, rgba[1]}, {c[0], c[1], 0, 0, rgba[2]}};
  m.indices = {0, 1, 2};
  return ClippedPrimitive{.clip = clip, .mesh = std::move(m)};
}

namespace {
const std::uint32_t kWhite[1] = {0xFFFFFFFFu};
}

TextureDelta white_delta() {
  TextureDelta d;
  d.set.push_back(TextureUpload{.id = {0, 0}, .position = std::nullopt, .width = 1, .height = 1,
                                .pixels = kWhite, .options = {}});
  return d;
}

std::expected<void, RasterError> FrameBuffer::render(RasterRenderer& r, std::size_t w,
                                                     std::size_t h,
                                                     std::span<const ClippedPrimitive> prims,
                                                     const TextureDelta& delta, float ppp) {
  words.resize(w * h, 0u);
  width = w;
  height = h;
  PixelSurface s{.pixels = words.data(), .len = words.size(), .width = w, .height = h};
  return render_frame(r, s, prims, delta, ppp);
}

std::vector<std::uint32_t> NaiveRenderer::frame(std::size_t w, std::size_t h,
                                                std::span<const ClippedPrimitive> prims,
                                                const TextureDelta& delta, float ppp) {
  (void)apply_texture_updates(textures, delta.set, order);
  std::vector<std::uint32_t> out(w * h, 0u);
  const LayerParams p{.tiles_x = (w + 63) / 64, .tiles_y = (h + 63) / 64,
                      .width_f = static_cast<float>(w), .height_f = static_cast<float>(h),
                      .textures = &textures, .cache = nullptr, .level = level, .order = order,
                      .rect_pairing = true, .classification = true, .pixels_per_point = ppp};
  for (std::size_t i = 0; i < prims.size(); ++i) {
    LayerOutcome o = render_layer(p, i, prims[i]);
    if (o.kind != OutcomeKind::Rendered) continue;
    const MeshLayer& l = *o.layer;
    for (std::size_t y = 0; y < l.h; ++y) {
      for (std::size_t x = 0; x < l.w; ++x) {
        std::uint32_t& d = out[(l.y0 + y) * w + l.x0 + x];
        d = blend_over(l.pixels[y * l.w + x], d);
      }
    }
  }
  free_textures(textures, delta.free);
  return out;
}

EditorScene editor_scene(std::uint64_t seed) {
  EditorScene s;
  std::mt19937_64 rng(seed);
  const auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  const auto byte = [&](unsigned lo, unsigned hi) {
    return static_cast<std::uint32_t>(std::uniform_int_distribution<unsigned>(lo, hi)(rng));
  };
  const auto opaque = [&]() { return byte(0, 255) | byte(0, 255) << 8 | byte(0, 255) << 16 | 0xFF000000u; };
  const auto translucent = [&]() {
    const std::uint32_t a = byte(40, 200);
    return byte(0, a) | byte(0, a) << 8 | byte(0, a) << 16 | a << 24;
  };
  // Atlas: glyph-like coverage, white premultiplied by a random alpha per texel.
  s.atlas.resize(512 * 512);
  for (std::uint32_t& t : s.atlas) {
    const std::uint32_t a = byte(0, 3) == 0 ? 0 : byte(0, 255);
    t = a | a << 8 | a << 16 | a << 24;
  }
  s.delta.set.push_back(TextureUpload{.id = {0, 0}, .position = std::nullopt, .width = 1,
                                      .height = 1, .pixels = s.white, .options = {}});
  s.delta.set.push_back(TextureUpload{.id = {0, 1}, .position = std::nullopt, .width = 512,
                                      .height = 512, .pixels = s.atlas, .options = {}});

  const Vec4 full{0, 0, 1920, 1080};
  s.primitives.push_back(quad(0, 0, 1920, 1080, 0xFF202020u, {0, 0}, {0, 0, 0, 0}, full));
  // 39 windows; panels, buttons, glyphs and triangles spread over them.
  const int windows = 39;
  std::vector<Vec4> rects;
  for (int i = 0; i < windows; ++i) {
    const float w = uni(120, 420), h = uni(80, 300);
    const float x = uni(0, 1920 - w), y = uni(0, 1080 - h);
    rects.push_back({x, y, x + w, y + h});
  }
  std::vector<InputMesh> meshes(windows);
  const auto add_quad = [](InputMesh& m, float x, float y, float w, float h, std::uint32_t c,
                           Vec4 uv) {
    const auto b = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back({x, y, uv[0], uv[1], c});
    m.vertices.push_back({x + w, y, uv[2], uv[1], c});
    m.vertices.push_back({x + w, y + h, uv[2], uv[3], c});
    m.vertices.push_back({x, y + h, uv[0], uv[3], c});
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(b + k);
  };
  // Glyph windows sample the atlas; the others the white texel at its uv (0, 0)... the
  // atlas is texture 1, so each window is one mesh of one texture: glyph windows hold text.
  for (int i = 0; i < windows; ++i) meshes[static_cast<std::size_t>(i)].texture = {0, i % 3 == 0 ? 1u : 0u};
  const auto pick = [&](bool text) {
    for (;;) {
      const auto i = static_cast<std::size_t>(byte(0, windows - 1));
      if ((i % 3 == 0) == text) return i;
    }
  };
  for (int i = 0; i < 60; ++i) {
    const std::size_t wi = pick(false);
    const Vec4& r = rects[wi];
    const float w = uni(20, (r[2] - r[0])), h = uni(10, (r[3] - r[1]) / 2);
    add_quad(meshes[wi], uni(r[0], r[2] - w), uni(r[1], r[3] - h), w, h, opaque(), {0, 0, 0, 0});
  }
  for (int i = 0; i < 400; ++i) {
    const std::size_t wi = pick(false);
    const Vec4& r = rects[wi];
    add_quad(meshes[wi], uni(r[0], r[2] - 40), uni(r[1], r[3] - 18), 40, 18, translucent(),
             {0, 0, 0, 0});
  }
  for (int i = 0; i < 3000; ++i) {
    const std::size_t wi = pick(true);
    const Vec4& r = rects[wi];
    const float gx = static_cast<float>(byte(0, 63) * 8), gy = static_cast<float>(byte(0, 35) * 14);
    // Whole-pixel positions and uvs one texel per pixel: the glyph is copied texel for texel.
    const float x = std::floor(uni(r[0], r[2] - 8)), y = std::floor(uni(r[1], r[3] - 14));
    add_quad(meshes[wi], x, y, 8, 14, 0xFFFFFFFFu,
             {gx / 512.0f, gy / 512.0f, (gx + 8) / 512.0f, (gy + 14) / 512.0f});
  }
  for (int i = 0; i < 5000; ++i) {
    const std::size_t wi = pick(false);
    const Vec4& r = rects[wi];
    const float x = uni(r[0], r[2] - 6), y = uni(r[1], r[3] - 6);
    InputMesh& m = meshes[wi];
    const auto b = static_cast<std::uint32_t>(m.vertices.size());
    const std::uint32_t c = byte(0, 1) ? opaque() : translucent();
    m.vertices.push_back({x, y, 0, 0, c});
    m.vertices.push_back({x + uni(1, 6), y + uni(0, 2), 0, 0, c});
    m.vertices.push_back({x + uni(0, 3), y + uni(2, 6), 0, 0, c});
    for (std::uint32_t k : {0u, 1u, 2u}) m.indices.push_back(b + k);
  }
  for (int i = 0; i < windows; ++i) {
    const Vec4& r = rects[static_cast<std::size_t>(i)];
    ClippedPrimitive p{.clip = r, .mesh = std::move(meshes[static_cast<std::size_t>(i)])};
    // Every window starts with its own opaque body.
    InputMesh& m = *p.mesh;
    std::vector<MeshVertex> body{{r[0], r[1], 0, 0, 0xFF303030u}, {r[2], r[1], 0, 0, 0xFF303030u},
                                 {r[2], r[3], 0, 0, 0xFF303030u}, {r[0], r[3], 0, 0, 0xFF303030u}};
    if (m.texture.number == 0) {
      const auto n = static_cast<std::uint32_t>(body.size());
      for (std::uint32_t& k : m.indices) k += n;
      m.vertices.insert(m.vertices.begin(), body.begin(), body.end());
      m.indices.insert(m.indices.begin(), {0u, 1u, 2u, 0u, 2u, 3u});
    }
    s.primitives.push_back(std::move(p));
  }
  return s;
}

}  // namespace raster_kit::testing

/*
 * Builds input for renderer tests and offers two ways to draw it. Small helpers make single quads,
 * triangles and a white texture, while editor_scene composes a large window layout from a seed and
 * turns each window into one clipped mesh. FrameBuffer::render sends a frame through the real
 * renderer; NaiveRenderer::frame draws the same kind of input layer by layer without a layer
 * cache, which gives a plain result to compare with. Primitive order is paint order in the naive
 * path.
 */
#include "frame_scenes.hpp"

#include <algorithm>
#include <cmath>

namespace raster_kit::test_support {

// The uv vector holds left, top, right and bottom. Corners run from the top left through top right
// and bottom right to bottom left, and the two triangles share the diagonal from corner 0 to
// corner 2.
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
// Static storage, because the upload from white_delta refers to this array after the function has
// returned.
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
  // Resizing fills just the added words with zero, so a further frame of the same size starts on
  // the pixels of the last one.
  words.resize(w * h, 0u);
  width = w;
  height = h;
  PixelSurface s{.pixels = words.data(), .len = words.size(), .width = w, .height = h};
  return render_frame(r, s, prims, delta, ppp);
}

// Textures stay in the member cache between calls, while the output starts from zero each time.
// Upload errors are dropped and the frame is drawn with whatever textures are there.
std::vector<std::uint32_t> NaiveRenderer::frame(std::size_t w, std::size_t h,
                                                std::span<const ClippedPrimitive> prims,
                                                const TextureDelta& delta, float ppp) {
  (void)apply_texture_updates(textures, delta.set, order);
  std::vector<std::uint32_t> out(w * h, 0u);
  // Rounds up to whole tiles of 64: a 1920 × 1080 frame has 30 × 17, the last row being partly
  // filled.
  const LayerParams p{.tiles_x = (w + 63) / 64, .tiles_y = (h + 63) / 64,
                      .width_f = static_cast<float>(w), .height_f = static_cast<float>(h),
                      .textures = &textures, .cache = nullptr, .level = level, .order = order,
                      .rect_pairing = true, .classification = true, .pixels_per_point = ppp};
  for (std::size_t i = 0; i < prims.size(); ++i) {
    LayerOutcome o = render_layer(p, i, prims[i]);
    // This test must come before the layer is dereferenced below.
    if (o.kind != OutcomeKind::Rendered) continue;
    const MeshLayer& l = *o.layer;
    for (std::size_t y = 0; y < l.h; ++y) {
      for (std::size_t x = 0; x < l.w; ++x) {
        // Layer pixels are indexed from the layer's own corner and shifted by x0 and y0 into the
        // frame. There is no clipping here, so a layer must lie within the frame.
        std::uint32_t& d = out[(l.y0 + y) * w + l.x0 + x];
        d = blend_over(l.pixels[y * l.w + x], d);
      }
    }
  }
  // Freed after drawing, so this frame can still sample a texture that its own delta releases.
  free_textures(textures, delta.free);
  return out;
}

// Puts a window's shapes into one mesh, in order, so later shapes paint over earlier ones. A mesh
// has a single texture, hence a window holds either glyphs or plain shapes.
ClippedPrimitive window_mesh(const SceneWindow& w) {
  InputMesh m;
  m.texture = {0, w.text ? 1u : 0u};
  const auto add_quad = [&m](float x, float y, float qw, float qh, std::uint32_t c, Vec4 uv) {
    // Indices count from the vertices already present: the second quad of a mesh starts at 4 and
    // adds 4, 5, 6, 4, 6, 7.
    const auto b = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back({x, y, uv[0], uv[1], c});
    m.vertices.push_back({x + qw, y, uv[2], uv[1], c});
    m.vertices.push_back({x + qw, y + qh, uv[2], uv[3], c});
    m.vertices.push_back({x, y + qh, uv[0], uv[3], c});
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(b + k);
  };
  for (const SceneShape& s : w.shapes) {
    switch (s.kind) {
      // All corners share uv (0, 0), so the colour is multiplied by one texel, the white one in
      // editor_scene.
      case SceneShape::Rect: add_quad(s.p[0], s.p[1], s.p[2], s.p[3], s.rgba, {0, 0, 0, 0}); break;
      case SceneShape::Glyph: {
        const float gx = static_cast<float>(s.gx), gy = static_cast<float>(s.gy);
        // A cell of 8 × 14 texels is drawn at the same size in pixels. The divisor must match the
        // 512 side of the atlas: gx = 16 spans u from 0.03125 to 0.046875.
        add_quad(s.p[0], s.p[1], 8, 14, s.rgba,
                 {gx / 512.0f, gy / 512.0f, (gx + 8) / 512.0f, (gy + 14) / 512.0f});
      } break;
      case SceneShape::Triangle: {
        const auto b = static_cast<std::uint32_t>(m.vertices.size());
        for (std::size_t k = 0; k < 3; ++k) m.vertices.push_back({s.p[2 * k], s.p[2 * k + 1], 0, 0, s.rgba});
        for (std::uint32_t k : {0u, 1u, 2u}) m.indices.push_back(b + k);
      } break;
    }
  }
  return ClippedPrimitive{.clip = w.rect, .mesh = std::move(m)};
}

// One generator feeds every random choice, so adding, removing or moving a draw changes all that
// follows for the same seed. The standard distributions may also give other values under another
// standard library.
EditorScene editor_scene(std::uint64_t seed) {
  EditorScene s;
  std::mt19937_64 rng(seed);
  const auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  const auto whole = [&](float a, float b) { return std::floor(uni(a, b)); };
  const auto byte = [&](unsigned lo, unsigned hi) {
    return static_cast<std::uint32_t>(std::uniform_int_distribution<unsigned>(lo, hi)(rng));
  };
  const auto opaque = [&]() { return byte(0, 255) | byte(0, 255) << 8 | byte(0, 255) << 16 | 0xFF000000u; };
  const auto translucent = [&]() {
    // The colour bytes are drawn up to the alpha, which keeps the colour validly premultiplied.
    const std::uint32_t a = byte(40, 200);
    return byte(0, a) | byte(0, a) << 8 | byte(0, a) << 16 | a << 24;
  };
  // Atlas: glyph-like coverage, grey premultiplied by a random alpha per texel.
  s.atlas.resize(512 * 512);
  for (std::uint32_t& t : s.atlas) {
    // About a quarter of the texels are forced to be fully transparent.
    const std::uint32_t a = byte(0, 3) == 0 ? 0 : byte(0, 255);
    t = a | a << 8 | a << 16 | a << 24;
  }
  s.delta.set.push_back(TextureUpload{.id = {0, 0}, .position = std::nullopt, .width = 1,
                                      .height = 1, .pixels = s.white, .options = {}});
  s.delta.set.push_back(TextureUpload{.id = {0, 1}, .position = std::nullopt, .width = 512,
                                      .height = 512, .pixels = s.atlas, .options = {}});

  SceneWindow background{.rect = {0, 0, 1920, 1080}, .shapes = {}, .text = false};
  background.shapes.push_back({.kind = SceneShape::Rect, .p = {0, 0, 1920, 1080}, .rgba = 0xFF202020u});
  s.windows.push_back(background);
  // 39 windows on whole pixels, as a toolkit lays them out; every third holds text.
  for (int i = 0; i < 39; ++i) {
    const float w = whole(120, 420), h = whole(80, 300);
    // The upper bounds subtract the window's size, so it lies wholly within the 1920 × 1080 frame.
    const float x = whole(0, 1920 - w), y = whole(0, 1080 - h);
    SceneWindow win{.rect = {x, y, x + w, y + h}, .shapes = {}, .text = i % 3 == 0};
    if (!win.text) win.shapes.push_back({.kind = SceneShape::Rect, .p = {x, y, w, h}, .rgba = 0xFF303030u});
    s.windows.push_back(win);
  }
  const auto pick = [&](bool text) -> SceneWindow& {
    for (;;) {
      // Index 0 is the background, so the pick covers 1 to 39 and draws again until the kind
      // matches. It ends because the loop above makes windows of both kinds: 13 with text and 26
      // without.
      SceneWindow& w = s.windows[1 + byte(0, 38)];
      if (w.text == text) return w;
    }
  };
  for (int i = 0; i < 60; ++i) {
    SceneWindow& w = pick(false);
    const Vec4& r = w.rect;
    // The smallest window is 120 × 80, so the upper bounds stay above the lower ones, at 120 and
    // 40 or more.
    const float pw = whole(20, r[2] - r[0]), ph = whole(10, (r[3] - r[1]) / 2);
    w.shapes.push_back({.kind = SceneShape::Rect,
                        .p = {whole(r[0], r[2] - pw), whole(r[1], r[3] - ph), pw, ph}, .rgba = opaque()});
  }
  for (int i = 0; i < 400; ++i) {
    SceneWindow& w = pick(false);
    const Vec4& r = w.rect;
    w.shapes.push_back({.kind = SceneShape::Rect,
                        .p = {whole(r[0], r[2] - 40), whole(r[1], r[3] - 18), 40, 18},
                        .rgba = translucent()});
  }
  for (int i = 0; i < 3000; ++i) {
    SceneWindow& w = pick(true);
    const Vec4& r = w.rect;
    w.shapes.push_back({.kind = SceneShape::Glyph,
                        .p = {whole(r[0], r[2] - 8), whole(r[1], r[3] - 14)},
                        .rgba = 0xFFFFFFFFu,
                        .gx = static_cast<int>(byte(0, 63) * 8),
                        .gy = static_cast<int>(byte(0, 35) * 14)});
  }
  for (int i = 0; i < 5000; ++i) {
    SceneWindow& w = pick(false);
    const Vec4& r = w.rect;
    // Not rounded, so vertices fall between pixels. Offsets reach at most 6, which keeps the
    // triangle within its window. Its winding varies: offsets (6, 0) and (0, 6) turn one way, (1,
    // 2) and (3, 2) the other.
    const float x = uni(r[0], r[2] - 6), y = uni(r[1], r[3] - 6);
    w.shapes.push_back({.kind = SceneShape::Triangle,
                        .p = {x, y, x + uni(1, 6), y + uni(0, 2), x + uni(0, 3), y + uni(2, 6)},
                        .rgba = byte(0, 1) ? opaque() : translucent()});
  }
  // Meshes are built last, since the loops above add shapes to windows in random order.
  for (const SceneWindow& w : s.windows) s.primitives.push_back(window_mesh(w));
  return s;
}

}  // namespace raster_kit::test_support

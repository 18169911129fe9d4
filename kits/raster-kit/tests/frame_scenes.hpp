// Frame inputs the renderer tests and the frame benchmark share: shapes as toolkit meshes,
// a caller-side frame buffer, and a naive renderer that keeps nothing between frames.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "raster-kit/raster_renderer.hpp"

namespace raster_kit::test_support {

// An axis-aligned quad in points, one colour (R, G, B, A bytes), uvs across the texture.
ClippedPrimitive quad(float x, float y, float w, float h, std::uint32_t rgba,
                      TextureId texture = {0, 0}, Vec4 uv = {0, 0, 0, 0},
                      Vec4 clip = {-1e6f, -1e6f, 1e6f, 1e6f});

ClippedPrimitive triangle(Vec2 a, Vec2 b, Vec2 c, std::array<std::uint32_t, 3> rgba,
                          Vec4 clip = {-1e6f, -1e6f, 1e6f, 1e6f});

// The one white texel untextured toolkit shapes sample.
TextureDelta white_delta();

// What the editor frame loop does: a pixel vector resized to each frame (old pixels kept,
// new ones zero) and lent to the renderer.
struct FrameBuffer {
  std::vector<std::uint32_t> words;
  std::size_t width = 0, height = 0;
  std::expected<void, RasterError> render(RasterRenderer& r, std::size_t w, std::size_t h,
                                          std::span<const ClippedPrimitive> prims,
                                          const TextureDelta& delta, float ppp = 1.0f);
};

// Keeps only the textures: every frame each mesh through render_layer into a fresh layer,
// all layers blended in order onto a zeroed frame.
struct NaiveRenderer {
  TextureCache textures;
  ChannelOrder order = ChannelOrder::Bgra;
  SimdLevel level = SimdLevel::Baseline;
  std::vector<std::uint32_t> frame(std::size_t w, std::size_t h,
                                   std::span<const ClippedPrimitive> prims,
                                   const TextureDelta& delta, float ppp = 1.0f);
};

// The editor-like scene of the frame benchmark at 1920 × 1080: a background and 39
// windows holding 60 opaque panels, 400 translucent buttons, 3,000 8 × 14 glyph quads from
// a 512 × 512 atlas (texture 1) and 5,000 small triangles.
struct SceneShape {
  enum Kind : std::uint8_t { Rect, Glyph, Triangle } kind = Rect;
  std::array<float, 6> p{};  // Rect, Glyph: x, y, w, h; Triangle: three corners
  std::uint32_t rgba = 0;
  int gx = 0, gy = 0;  // Glyph: its cell in the atlas, in texels
};
struct SceneWindow {
  Vec4 rect{};  // also the clip rectangle
  std::vector<SceneShape> shapes;
  bool text = false;  // samples the atlas
};

struct EditorScene {
  std::vector<SceneWindow> windows;  // the background first, in paint order
  std::vector<ClippedPrimitive> primitives;
  TextureDelta delta;                   // the white texel and the atlas
  std::vector<std::uint32_t> atlas;     // kept alive for the delta's spans
  std::vector<std::uint32_t> white{0xFFFFFFFFu};
};
EditorScene editor_scene(std::uint64_t seed);

// One window's mesh from its shapes (a changed window is rebuilt with it).
ClippedPrimitive window_mesh(const SceneWindow& w);

}  // namespace raster_kit::test_support

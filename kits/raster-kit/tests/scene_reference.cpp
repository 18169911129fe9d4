/*
 * Renders the same editor scene with two independent libraries and counts the pixels in which two
 * frames differ. Both drawing functions resize and clear the frame, wrap its memory as an image
 * and walk the windows in order, clipping to each window while its shapes are composited. Drawing
 * therefore lands directly in the caller's vector, which must not be resized until the library's
 * image is released. Colours arrive premultiplied by alpha, which pixman takes as it is and cairo
 * needs undone.
 */
#include "scene_reference.hpp"

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>

namespace raster_kit::test_support {

namespace {

constexpr int kSceneReferenceW = 1920, kSceneReferenceH = 1080;

// Widens 8-bit channels to 16 bits. The factor 257 repeats the byte, so 255 becomes exactly 65535
// and 128 becomes 32896.
pixman_color_t colour16(std::uint32_t rgba) {
  return {static_cast<std::uint16_t>(channel(rgba, 0) * 257),
          static_cast<std::uint16_t>(channel(rgba, 1) * 257),
          static_cast<std::uint16_t>(channel(rgba, 2) * 257),
          static_cast<std::uint16_t>(channel(rgba, 3) * 257)};
}

// Truncates towards zero, so 7.9 becomes 7; pixman's composite calls take whole pixels.
int i(float f) { return static_cast<int>(f); }

}  // namespace

void draw_scene_pixman(const EditorScene& scene, std::vector<std::uint32_t>& frame) {
  frame.assign(static_cast<std::size_t>(kSceneReferenceW) * kSceneReferenceH, 0u);
  // The stride is in bytes, four per pixel, so a row takes 7680.
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSceneReferenceW, kSceneReferenceH, frame.data(), kSceneReferenceW * 4);
  // The atlas texels are grey, so their channel order does not matter.
  pixman_image_t* atlas = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, 512, 512, const_cast<std::uint32_t*>(scene.atlas.data()), 512 * 4);
  for (const SceneWindow& w : scene.windows) {
    pixman_region32_t clip;
    pixman_region32_init_rect(&clip, i(w.rect[0]), i(w.rect[1]),
                              static_cast<unsigned>(w.rect[2] - w.rect[0]),
                              static_cast<unsigned>(w.rect[3] - w.rect[1]));
    // pixman copies the region into the image, so the local one still has to be released with
    // fini.
    pixman_image_set_clip_region32(dst, &clip);
    for (const SceneShape& s : w.shapes) {
      switch (s.kind) {
        case SceneShape::Rect: {
          const pixman_color_t c = colour16(s.rgba);
          pixman_image_t* solid = pixman_image_create_solid_fill(&c);
          pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, i(s.p[0]),
                                   i(s.p[1]), i(s.p[2]), i(s.p[3]));
          pixman_image_unref(solid);
        } break;
        case SceneShape::Glyph:
          // The source offset (gx, gy) selects an 8 by 14 cell of the atlas. There is no mask, and
          // the shape's rgba is not used.
          pixman_image_composite32(PIXMAN_OP_OVER, atlas, nullptr, dst, s.gx, s.gy, 0, 0,
                                   i(s.p[0]), i(s.p[1]), 8, 14);
          break;
        case SceneShape::Triangle: {
          const pixman_color_t c = colour16(s.rgba);
          pixman_image_t* solid = pixman_image_create_solid_fill(&c);
          pixman_triangle_t tri{};
          // Triangle corners keep their fractions, in 16.16 fixed point, unlike the truncated
          // positions of the other shapes.
          tri.p1 = {pixman_double_to_fixed(s.p[0]), pixman_double_to_fixed(s.p[1])};
          tri.p2 = {pixman_double_to_fixed(s.p[2]), pixman_double_to_fixed(s.p[3])};
          tri.p3 = {pixman_double_to_fixed(s.p[4]), pixman_double_to_fixed(s.p[5])};
          // The a1 mask format makes coverage one bit per pixel, so edges are not smoothed, in
          // line with the cairo version's antialiasing setting.
          pixman_composite_triangles(PIXMAN_OP_OVER, solid, dst, PIXMAN_a1, 0, 0, 0, 0, 1, &tri);
          pixman_image_unref(solid);
        } break;
      }
    }
    pixman_image_set_clip_region32(dst, nullptr);
    pixman_region32_fini(&clip);
  }
  pixman_image_unref(atlas);
  pixman_image_unref(dst);
}

void draw_scene_cairo(const EditorScene& scene, std::vector<std::uint32_t>& frame) {
  frame.assign(static_cast<std::size_t>(kSceneReferenceW) * kSceneReferenceH, 0u);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(frame.data()), CAIRO_FORMAT_ARGB32, kSceneReferenceW, kSceneReferenceH, kSceneReferenceW * 4);
  cairo_surface_t* atlas = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(scene.atlas.data())),
      CAIRO_FORMAT_ARGB32, 512, 512, 512 * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // cairo multiplies by alpha itself, so the premultiplied channels are divided first: red 64 with
  // alpha 128 becomes 0.5. Alpha 0 cannot be divided by and yields a fully transparent source,
  // which drops any colour stored with it.
  const auto source = [cr](std::uint32_t rgba) {
    const double a = channel(rgba, 3) / 255.0;
    if (a == 0.0) {
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      return;
    }
    cairo_set_source_rgba(cr, channel(rgba, 0) / 255.0 / a, channel(rgba, 1) / 255.0 / a,
                          channel(rgba, 2) / 255.0 / a, a);
  };
  for (const SceneWindow& w : scene.windows) {
    // cairo_clip can only shrink the current clip, so each window needs a save and restore to
    // start again from the full frame.
    cairo_save(cr);
    cairo_rectangle(cr, w.rect[0], w.rect[1], w.rect[2] - w.rect[0], w.rect[3] - w.rect[1]);
    cairo_clip(cr);
    for (const SceneShape& s : w.shapes) {
      switch (s.kind) {
        case SceneShape::Rect:
          source(s.rgba);
          cairo_rectangle(cr, s.p[0], s.p[1], s.p[2], s.p[3]);
          cairo_fill(cr);
          break;
        case SceneShape::Glyph:
          // Places the atlas so that its point (gx, gy) falls on the glyph's position: for
          // position (100, 50) and cell (16, 28) the atlas origin goes to (84, 22). The rectangle
          // then limits drawing to that one cell.
          cairo_set_source_surface(cr, atlas, double{s.p[0]} - s.gx, double{s.p[1]} - s.gy);
          cairo_rectangle(cr, s.p[0], s.p[1], 8, 14);
          cairo_fill(cr);
          break;
        case SceneShape::Triangle:
          source(s.rgba);
          cairo_move_to(cr, s.p[0], s.p[1]);
          cairo_line_to(cr, s.p[2], s.p[3]);
          cairo_line_to(cr, s.p[4], s.p[5]);
          cairo_close_path(cr);
          cairo_fill(cr);
          break;
      }
    }
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(atlas);
  // Flushing makes cairo finish any pending drawing into the frame's memory before the caller
  // reads it.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

// Pixels without a counterpart count as different: sizes 5 and 3 with one mismatch in the common
// part give 3.
std::size_t differing_pixels(const std::vector<std::uint32_t>& a,
                             const std::vector<std::uint32_t>& b) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) n += a[k] != b[k];
  return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

}  // namespace raster_kit::test_support

// Rasterised glyphs in one RGBA8 texture (premultiplied white: every channel the coverage),
// packed in shelves. Full: cleared and filled again by what the next frames draw. Grows from
// 512 x 512 up to 2048 x 2048 (16 MiB).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ui-core/geometry.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/text.hpp"

namespace ui_core {

struct AtlasGlyph {
  Vec2 uv_min, uv_max;
  Vec2 offset;  // from the pen position to the bitmap's top left, in pixels
  Vec2 size;    // of the bitmap, in pixels
};

class GlyphAtlas {
 public:
  // Rasterises with the fonts of `text`, which must outlive the atlas.
  explicit GlyphAtlas(const TextSystem& text);
  ~GlyphAtlas();
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // The glyph's place, rasterising it first when needed; none for an empty glyph (a space).
  std::optional<AtlasGlyph> glyph(std::uint16_t face, std::uint32_t glyph_index, float size);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  // What the renderer needs since the last call: nothing, the rectangle the new glyphs
  // cover, or the whole image (the first time, and after the atlas was cleared or grown).
  std::optional<TextureUpdate> take_update();
  void resend_whole() { whole_pending_ = true; }
  std::size_t bytes() const { return pixels_.size(); }
  std::uint64_t resets() const { return resets_; }  // times the atlas was cleared or grown

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int width_ = 512;
  int height_ = 512;
  std::vector<std::uint8_t> pixels_;
  std::uint64_t resets_ = 0;
  int shelf_x_ = 1, shelf_y_ = 1, shelf_h_ = 0;
  bool whole_pending_ = true;
  // Pixels written since the last update, x0 <= x < x1 and y0 <= y < y1; empty: none.
  int changed_x0_ = 0, changed_y0_ = 0, changed_x1_ = 0, changed_y1_ = 0;
  std::optional<AtlasGlyph> find_or_place(std::uint16_t face, std::uint32_t glyph_index, float size);
  bool place(int w, int h, int& x, int& y);
  void reset(int w, int h);
};

}  // namespace ui_core

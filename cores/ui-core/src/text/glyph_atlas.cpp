#include "text/glyph_atlas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "text/embedded_fonts.hpp"

namespace ui_core {
namespace {

constexpr int kMaxSide = 2048;
constexpr int kPadding = 1;

struct GlyphKey {
  std::uint32_t glyph;
  std::uint32_t size_64;  // size in 1/64 points
  FontFamily family;
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept {
    return (static_cast<std::size_t>(k.glyph) * 0x9E3779B1u) ^ (static_cast<std::size_t>(k.size_64) << 20) ^
           static_cast<std::size_t>(k.family);
  }
};

}  // namespace

struct GlyphAtlas::Impl {
  FT_Library library = nullptr;
  FT_Face sans = nullptr;
  FT_Face mono = nullptr;
  std::unordered_map<GlyphKey, std::optional<AtlasGlyph>, GlyphKeyHash> glyphs;

  Impl() {
    if (FT_Init_FreeType(&library) != 0) return;
    const auto open = [&](std::span<const unsigned char> bytes, FT_Face& face) {
      if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0) face = nullptr;
    };
    open(embedded_fonts::dejavu_sans(), sans);
    open(embedded_fonts::dejavu_sans_mono(), mono);
  }
  ~Impl() {
    if (sans) FT_Done_Face(sans);
    if (mono) FT_Done_Face(mono);
    if (library) FT_Done_FreeType(library);
  }
};

GlyphAtlas::GlyphAtlas() : impl_(std::make_unique<Impl>()) { reset(width_, height_); }
GlyphAtlas::~GlyphAtlas() = default;

void GlyphAtlas::reset(int w, int h) {
  width_ = w;
  height_ = h;
  pixels_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4u, 0);
  // One opaque white pixel at (0, 0) for untextured shapes drawn with this texture bound.
  std::fill_n(pixels_.begin(), 4, std::uint8_t{255});
  shelf_x_ = 1 + kPadding;
  shelf_y_ = 0;
  shelf_h_ = 1;
  impl_->glyphs.clear();
  ++version_;
}

bool GlyphAtlas::place(int w, int h, int& x, int& y) {
  if (w + 2 * kPadding > width_ || h + 2 * kPadding > height_) return false;
  if (shelf_x_ + w + kPadding > width_) {
    shelf_y_ += shelf_h_ + kPadding;
    shelf_x_ = kPadding;
    shelf_h_ = 0;
  }
  if (shelf_y_ + h + kPadding > height_) return false;
  x = shelf_x_;
  y = shelf_y_;
  shelf_x_ += w + kPadding;
  shelf_h_ = std::max(shelf_h_, h);
  return true;
}

std::optional<AtlasGlyph> GlyphAtlas::glyph(FontFamily family, std::uint32_t glyph_index, float size) {
  const auto size_64 = static_cast<std::uint32_t>(std::lround(std::clamp(size, 1.0f, 1000.0f) * 64.0f));
  const GlyphKey key{glyph_index, size_64, family};
  if (const auto it = impl_->glyphs.find(key); it != impl_->glyphs.end()) return it->second;

  FT_Face face = family == FontFamily::monospace ? impl_->mono : impl_->sans;
  std::optional<AtlasGlyph> out;
  if (face && FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size_64), 72, 72) == 0 &&
      FT_Load_Glyph(face, glyph_index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
    const FT_Bitmap& bm = face->glyph->bitmap;
    const int w = static_cast<int>(bm.width);
    const int h = static_cast<int>(bm.rows);
    if (w > 0 && h > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      int x = 0, y = 0;
      if (!place(w, h, x, y)) {
        // Full: grow while we may, else start over; what is still drawn comes back.
        const int side = std::min(kMaxSide, width_ * 2);
        reset(side, side);
        ++resets_;
        if (!place(w, h, x, y)) {
          impl_->glyphs.emplace(key, std::nullopt);
          return std::nullopt;
        }
      }
      for (int row = 0; row < h; ++row) {
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
        std::uint8_t* dst = pixels_.data() + (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(width_) +
                                              static_cast<std::size_t>(x)) * 4u;
        for (int col = 0; col < w; ++col) std::fill_n(dst + col * 4, 4, src[col]);
      }
      ++version_;
      const float fw = static_cast<float>(width_), fh = static_cast<float>(height_);
      out = AtlasGlyph{{static_cast<float>(x) / fw, static_cast<float>(y) / fh},
                       {static_cast<float>(x + w) / fw, static_cast<float>(y + h) / fh},
                       {static_cast<float>(face->glyph->bitmap_left), -static_cast<float>(face->glyph->bitmap_top)},
                       {static_cast<float>(w), static_cast<float>(h)}};
    }
  }
  impl_->glyphs.emplace(key, out);
  return out;
}

}  // namespace ui_core

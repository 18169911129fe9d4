/*
 * Turns glyphs into coverage bitmaps with FreeType and packs them into one RGBA texture. A request
 * tries the recent-glyph table first, then the map keyed by rounded size, and only then renders,
 * finds room on a shelf and writes pixels. Writes widen a changed rectangle, which the next
 * texture update drains; after a reset the whole texture goes out instead. A reset empties both
 * caches and the packing state together, so texture coordinates returned before it no longer point
 * at their glyphs.
 */
#include "text/glyph_atlas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <bit>
#include <cmath>


namespace ui_core {
namespace {

constexpr int kMaxSide = 2048;
// The empty pixel between neighbours keeps linear filtering at a glyph's edge from picking up the
// next glyph.
constexpr int kPadding = 1;

}  // namespace

// In detail rather than the anonymous namespace: GlyphAtlas::Impl, a class with linkage, holds
// these.
namespace detail {

struct GlyphKey {
  std::uint32_t glyph;
  std::uint32_t size_64;  // size in 1/64 points
  std::uint16_t face;
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept {
    return (static_cast<std::size_t>(k.glyph) * 0x9E3779B1u) ^ (static_cast<std::size_t>(k.size_64) << 20) ^
           static_cast<std::size_t>(k.face);
  }
};

// A direct-mapped table in front of the map: a label's glyphs are looked up every frame.
struct RecentGlyph {
  std::uint32_t glyph = 0;
  std::uint32_t size_bits = 0;  // the requested size's bits, so no rounding on a hit
  std::uint16_t face = 0;
  // Needed because the zeroed fields alone would match a request for glyph 0 of face 0 at size 0.
  bool used = false;
  std::optional<AtlasGlyph> value;
};

}  // namespace detail

namespace {

constexpr std::size_t kRecentGlyphs = 1024;

std::size_t recent_slot(std::uint16_t face, std::uint32_t glyph, std::uint32_t size_bits) {
  const std::uint64_t h = (static_cast<std::uint64_t>(glyph) * 0x9E3779B97F4A7C15ull) ^
                          (static_cast<std::uint64_t>(size_bits) * 0xC2B2AE3D27D4EB4Full) ^ face;
  // The shift leaves the top 10 bits, 0 to 1023, which covers the 1024 slots exactly; a larger
  // table needs a smaller shift.
  return static_cast<std::size_t>(h >> 54) & (kRecentGlyphs - 1);
}

}  // namespace

struct GlyphAtlas::Impl {
  std::vector<detail::RecentGlyph> recent = std::vector<detail::RecentGlyph>(kRecentGlyphs);
  // Held by reference, so the text system must outlive the atlas.
  const TextSystem& text;
  FT_Library library = nullptr;
  std::vector<std::optional<FT_Face>> faces;  // by font number; opened when first drawn, null when unreadable
  // An empty value records a glyph with nothing to draw, so it isn't rendered again.
  std::unordered_map<detail::GlyphKey, std::optional<AtlasGlyph>, detail::GlyphKeyHash> glyphs;

  explicit Impl(const TextSystem& t) : text(t) {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~Impl() {
    // Faces go before the library: FT_Done_FreeType destroys the faces it still owns, and
    // releasing them afterwards would touch freed memory.
    for (const auto& f : faces)
      if (f && *f) FT_Done_Face(*f);
    if (library) FT_Done_FreeType(library);
  }

  FT_Face face(std::uint16_t number) {
    if (number >= faces.size()) faces.resize(number + 1u);
    // A face that failed to open is stored as null and returned here too, so opening isn't
    // retried.
    if (faces[number]) return *faces[number];
    FT_Face face = nullptr;
    const FontData* data = text.font_data(number);
    // FreeType reads the font from these bytes without copying them, so they must stay in place
    // until FT_Done_Face.
    if (library && data &&
        FT_New_Memory_Face(library, data->bytes.data(), static_cast<FT_Long>(data->bytes.size()),
                           static_cast<FT_Long>(data->face_index), &face) != 0)
      face = nullptr;
    if (face && !data->variations.empty()) set_variations(face, *data);
    faces[number] = face;
    return face;
  }

  // The same coordinates HarfBuzz shapes with; axes not given keep their defaults.
  void set_variations(FT_Face face, const FontData& data) {
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face, &mm) != 0 || mm == nullptr) return;
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
      const FT_Var_Axis& axis = mm->axis[i];
      coords[i] = axis.def;
      for (const FontVariation& v : data.variations) {
        const FT_ULong tag = FT_MAKE_TAG(v.tag[0], v.tag[1], v.tag[2], v.tag[3]);
        if (tag != axis.tag || !std::isfinite(v.value)) continue;
        // Coordinates are 16.16 fixed point, so 1.5 becomes 98304. Clamping to the axis range
        // while still in double keeps a huge value from overflowing the conversion.
        const double fixed = std::clamp(static_cast<double>(v.value) * 65536.0, static_cast<double>(axis.minimum),
                                        static_cast<double>(axis.maximum));
        coords[i] = static_cast<FT_Fixed>(std::lround(fixed));
      }
    }
    FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
    FT_Done_MM_Var(library, mm);
  }
};

GlyphAtlas::GlyphAtlas(const TextSystem& text) : impl_(std::make_unique<Impl>(text)) { reset(width_, height_); }
GlyphAtlas::~GlyphAtlas() = default;

void GlyphAtlas::reset(int w, int h) {
  width_ = w;
  height_ = h;
  pixels_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4u, 0);
  // One opaque white pixel at (0, 0) for untextured shapes drawn with this texture bound.
  std::fill_n(pixels_.begin(), 4, std::uint8_t{255});
  // Starts at x = 2: pixel 0 is the white one and pixel 1 is its padding.
  shelf_x_ = 1 + kPadding;
  shelf_y_ = 0;
  shelf_h_ = 1;
  impl_->glyphs.clear();
  // Entries are marked unused in place; glyph() holds a reference into this table while a reset
  // may run, so it must not be reallocated.
  for (detail::RecentGlyph& r : impl_->recent) r.used = false;
  whole_pending_ = true;
  changed_x0_ = changed_y0_ = changed_x1_ = changed_y1_ = 0;
}

std::optional<TextureUpdate> GlyphAtlas::take_update() {
  const int x = changed_x0_, y = changed_y0_, w = changed_x1_ - changed_x0_, h = changed_y1_ - changed_y0_;
  changed_x0_ = changed_y0_ = changed_x1_ = changed_y1_ = 0;
  // The full copy already contains whatever the changed rectangle covered, so that rectangle is
  // dropped.
  if (whole_pending_) {
    whole_pending_ = false;
    return TextureUpdate{kGlyphAtlasTexture, width_, height_, pixels_};
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  TextureUpdate patch{kGlyphAtlasTexture, w, h, {}, std::array{x, y}};
  patch.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4u);
  const auto row_bytes = static_cast<std::size_t>(w) * 4u;
  // Copied row by row because atlas rows are wider than the patch's. In a 512-wide atlas, x = 10,
  // y = 3 starts at byte (3 * 512 + 10) * 4 = 6184.
  for (int row = 0; row < h; ++row)
    std::copy_n(pixels_.begin() + static_cast<std::ptrdiff_t>(
                                      (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(width_) +
                                       static_cast<std::size_t>(x)) * 4u),
                row_bytes, patch.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * row_bytes));
  return patch;
}

// Fills shelves left to right, each as tall as its tallest glyph. After a reset to 512 by 512, a
// 10 by 12 glyph lands at (2, 0) and the next starts at x = 13; once the row is full, a new shelf
// opens at (1, 13). On failure x and y are left unset.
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

std::optional<AtlasGlyph> GlyphAtlas::glyph(std::uint16_t face_number, std::uint32_t glyph_index, float size) {
  const auto size_bits = std::bit_cast<std::uint32_t>(size);
  detail::RecentGlyph& recent = impl_->recent[recent_slot(face_number, glyph_index, size_bits)];
  if (recent.used && recent.glyph == glyph_index && recent.size_bits == size_bits && recent.face == face_number)
    return recent.value;
  std::optional<AtlasGlyph> found = find_or_place(face_number, glyph_index, size);
  // Placing may have cleared the atlas (and the table): the slot is filled afterwards.
  recent = {glyph_index, size_bits, face_number, true, found};
  return found;
}

std::optional<AtlasGlyph> GlyphAtlas::find_or_place(std::uint16_t face_number, std::uint32_t glyph_index, float size) {
  // Sizes are rounded to 1/64 point, so 12.0 and 12.005 both give 768 and share one bitmap.
  const auto size_64 = static_cast<std::uint32_t>(std::lround(std::clamp(size, 1.0f, 1000.0f) * 64.0f));
  const detail::GlyphKey key{glyph_index, size_64, face_number};
  if (const auto it = impl_->glyphs.find(key); it != impl_->glyphs.end()) return it->second;

  FT_Face face = impl_->face(face_number);
  std::optional<AtlasGlyph> out;
  // At 72 dpi one point is one pixel, and a width of 0 means the same as the height.
  if (face && FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size_64), 72, 72) == 0 &&
      FT_Load_Glyph(face, glyph_index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
    const FT_Bitmap& bm = face->glyph->bitmap;
    const int w = static_cast<int>(bm.width);
    const int h = static_cast<int>(bm.rows);
    // A blank glyph such as a space has no bitmap; it skips placement and is cached as empty.
    if (w > 0 && h > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      int x = 0, y = 0;
      if (!place(w, h, x, y)) {
        // Full: grow while we may, else start over; what is still drawn comes back.
        const int side = std::min(kMaxSide, width_ * 2);
        reset(side, side);
        ++resets_;
        if (!place(w, h, x, y)) {
          // Stored after the reset, which would have erased it, so asking again for this oversized
          // glyph doesn't clear the atlas again.
          impl_->glyphs.emplace(key, std::nullopt);
          return std::nullopt;
        }
      }
      for (int row = 0; row < h; ++row) {
        // Rows are stepped by pitch, since FreeType may pad them beyond the bitmap's width.
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
        std::uint8_t* dst = pixels_.data() + (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(width_) +
                                              static_cast<std::size_t>(x)) * 4u;
        // Coverage goes into all four channels, giving premultiplied white: 128 becomes (128, 128,
        // 128, 128).
        for (int col = 0; col < w; ++col) std::fill_n(dst + col * 4, 4, src[col]);
      }
      // An empty rectangle is replaced, not merged; taking the minimum with its zeros would
      // stretch it to the atlas origin.
      if (changed_x1_ <= changed_x0_) {
        changed_x0_ = x;
        changed_y0_ = y;
        changed_x1_ = x + w;
        changed_y1_ = y + h;
      } else {
        changed_x0_ = std::min(changed_x0_, x);
        changed_y0_ = std::min(changed_y0_, y);
        changed_x1_ = std::max(changed_x1_, x + w);
        changed_y1_ = std::max(changed_y1_, y + h);
      }
      // Read after any reset above, so the coordinates are scaled by the current atlas size.
      const float fw = static_cast<float>(width_), fh = static_cast<float>(height_);
      // FreeType measures bitmap_top upwards from the baseline; negated, a top of 9 becomes an
      // offset of -9 with y pointing down.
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

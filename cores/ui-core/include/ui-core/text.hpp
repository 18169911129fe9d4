// Text layout: HarfBuzz shaping of UTF-8 text in a font id (size in points and a family),
// wrapped at a width by the line-break rules below, cached by (text, font id, wrap width);
// colour is not part of the key, painting applies it. The toolkit's default families are
// DejaVu Sans and DejaVu Sans Mono, embedded in the library.
//
// Line breaks: after spaces, between two CJK characters, never before closing punctuation
// nor after opening punctuation; a word longer than the width breaks between characters.
// Hard breaks at "\n". Invalid UTF-8 shows U+FFFD.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/geometry.hpp"

namespace ui_core {

enum class FontFamily : std::uint8_t { proportional, monospace };

struct FontId {
  float size = 14.0f;  // points
  FontFamily family = FontFamily::proportional;
  friend constexpr bool operator==(FontId, FontId) = default;
};

struct PositionedGlyph {
  std::uint32_t glyph = 0;    // glyph index in its face
  std::uint16_t face = 0;     // index of the face in the family's list
  Vec2 position;              // pen position of the glyph origin, from the text's top left
  float advance = 0.0f;
  std::uint32_t cluster = 0;  // byte offset of the glyph's cluster in the text
};

struct TextRow {
  std::uint32_t first_glyph = 0;
  std::uint32_t glyph_count = 0;
  std::uint32_t byte_begin = 0;  // the text of the row, without the break's spaces
  std::uint32_t byte_end = 0;
  float width = 0.0f;
  float top = 0.0f;
};

struct LaidOutText {
  std::string text;  // valid UTF-8
  FontId font;
  float wrap_width = 0.0f;  // infinity: no wrapping
  std::vector<PositionedGlyph> glyphs;
  std::vector<TextRow> rows;
  float row_height = 0.0f;
  float ascent = 0.0f;
  Vec2 size;
};

// Where a line may break: entry i is true when a break is allowed before code point i.
std::vector<bool> line_break_opportunities(const std::u32string& text);

class TextSystem {
 public:
  TextSystem();
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // A non-finite or non-positive wrap width means no wrapping; a non-finite or non-positive
  // size reads as 14.
  std::shared_ptr<const LaidOutText> layout(std::string_view text, FontId font,
                                            float wrap_width = std::numeric_limits<float>::infinity());

  // The sum of the glyphs' nominal advances (no kerning, no shaping), for comparison.
  float nominal_advance(std::string_view text, FontId font) const;

  struct CacheStats {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::size_t entries = 0;
  };
  CacheStats cache_stats() const;
  // Drops layouts not used since the previous call (call once a frame).
  void end_frame();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui_core

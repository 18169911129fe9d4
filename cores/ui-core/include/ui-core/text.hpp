// Text layout: HarfBuzz shaping of UTF-8 text in a font id (size in points and a family),
// wrapped at a width by the line-break rules below, cached by (text, font id, wrap width);
// colour is not part of the key, painting applies it. The toolkit's default families are
// DejaVu Sans and DejaVu Sans Mono, embedded in the library.
//
// Families: the proportional and monospace families plus named ones, each an ordered list of
// fonts. A font is added with its bytes, face index and variation coordinates, first or last
// in each family it joins. A text is shaped with the family's first font; every cluster that
// font has no glyph for is shaped again with the next font, and so on down the list (the last
// font's missing glyphs stay .notdef). Text is shaped in the interface language, so a CJK font
// picks its regional forms (zh-Hans, zh-Hant, ja, ko) through `locl`.
//
// Line breaks: after spaces, between two CJK characters, never before closing punctuation
// nor after opening punctuation; a word longer than the width breaks between characters.
// Hard breaks at "\n". Invalid UTF-8 shows U+FFFD.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/geometry.hpp"
#include "ui-core/ui_error.hpp"

namespace ui_core {

// A family's number: proportional and monospace, then the named families in the order a
// text system first met their names.
struct FontFamily {
  std::uint16_t index = 0;
  static const FontFamily proportional;
  static const FontFamily monospace;
  friend constexpr bool operator==(FontFamily, FontFamily) = default;
};
inline constexpr FontFamily FontFamily::proportional{0};
inline constexpr FontFamily FontFamily::monospace{1};

// One axis value of a variable font, e.g. {"wght", 600}.
struct FontVariation {
  char tag[4] = {};
  float value = 0.0f;
};

// A font to add: the bytes must outlive the text system (fonts are static data or a block
// kept for the process).
struct FontData {
  std::span<const unsigned char> bytes;
  unsigned face_index = 0;
  std::vector<FontVariation> variations;
};

enum class FontPriority : std::uint8_t { first, last };

struct FamilyPlacement {
  FontFamily family;
  FontPriority priority = FontPriority::last;
};

struct FontId {
  float size = 14.0f;  // points
  FontFamily family = FontFamily::proportional;
  friend constexpr bool operator==(FontId, FontId) = default;
};

struct PositionedGlyph {
  std::uint32_t glyph = 0;    // glyph index in its face
  std::uint16_t face = 0;     // the text system's font number (0 DejaVu Sans, 1 DejaVu Sans Mono, then added)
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

  // One row of text laid out into `out`, reusing its storage, and not cached: for callers that
  // keep texts of their own and write them again in place (a label per value). Allocates
  // nothing once `out` has held as long a text. `out` must not be in use by a frame's shapes.
  void layout_into(LaidOutText& out, std::string_view text, FontId font);

  // Adds a font under a name to the families listed; the name must be new and the bytes a
  // font HarfBuzz can read at that face index. Clears the layout cache.
  std::expected<void, UiError> add_font(std::string_view name, FontData data,
                                        std::span<const FamilyPlacement> families);
  // The family of that name, made (empty) when new.
  FontFamily named_family(std::string_view name);
  // The fonts of a family in order, by name ("dejavu-sans", "dejavu-sans-mono" for the defaults).
  std::vector<std::string> family_fonts(FontFamily family) const;
  // A font number's data (for rasterising); null when out of range.
  const FontData* font_data(std::uint16_t face) const;
  // A font's data by its name; null when no font has that name.
  const FontData* font_data_named(std::string_view name) const;

  // The interface language as a BCP 47 tag ("en", "zh-Hans", "ja"); clears the layout cache.
  void set_language(std::string_view bcp47);

  // The text in one row at most max_width wide (0.5 of tolerance), cut after whole Unicode
  // scalar values and ended by "…" when it is longer; or wrapped at max_width into at most
  // max_rows rows, the last one cut the same way. `elided` says whether anything was cut.
  struct Elided {
    std::shared_ptr<const LaidOutText> text;
    bool elided = false;
  };
  Elided layout_elided(std::string_view text, FontId font, float max_width, std::uint32_t max_rows = 1);

  // The sum of the glyphs' nominal advances (no kerning, no shaping), for comparison.
  float nominal_advance(std::string_view text, FontId font) const;

  struct CacheStats {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::size_t entries = 0;
  };
  CacheStats cache_stats() const;
  // Call once a frame. Drops layouts not asked for in the last `kIdleFramesKept` frames, so
  // a text that comes back within a moment (a query typed and erased, a row the filter hid
  // for a keystroke) is not shaped again; over `kMaxIdleEntries` layouts, drops every one
  // the last frame did not use.
  void end_frame();
  static constexpr std::uint32_t kIdleFramesKept = 60;
  static constexpr std::size_t kMaxIdleEntries = 4096;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui_core

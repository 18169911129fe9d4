#include "text/line_break_internal.hpp"
#include "ui-core/text.hpp"

namespace ui_core {
namespace {

// A no-break space is not one of these.
bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Characters that break like ideographs: Han, kana, Hangul, their punctuation and the
// fullwidth forms.
bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Never at the start of a line.
bool is_closing(char32_t c) {
  switch (c) {
    case U')': case U']': case U'}': case U',': case U'.': case U'!': case U'?': case U':': case U';':
    case U'%': case 0x2019: case 0x201D: case 0x2026: case 0x3001: case 0x3002: case 0x3009: case 0x300B:
    case 0x300D: case 0x300F: case 0x3011: case 0x3015: case 0x3017: case 0x3019: case 0x301B: case 0x301E:
    case 0x301F: case 0x3005: case 0x303B: case 0x30FC: case 0x30FB: case 0xFF01: case 0xFF09: case 0xFF0C:
    case 0xFF0E: case 0xFF1A: case 0xFF1B: case 0xFF1F: case 0xFF3D: case 0xFF5D: case 0xFF60: case 0xFF61:
    case 0xFF63: case 0xFF64:
      return true;
    default:
      break;
  }
  // Small kana.
  switch (c) {
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: case 0x3063: case 0x3083: case 0x3085:
    case 0x3087: case 0x308E: case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7: case 0x30A9: case 0x30C3:
    case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE: case 0x30F5: case 0x30F6:
      return true;
    default:
      return false;
  }
}

// Never at the end of a line.
bool is_opening(char32_t c) {
  switch (c) {
    case U'(': case U'[': case U'{': case 0x2018: case 0x201C: case 0x3008: case 0x300A: case 0x300C:
    case 0x300E: case 0x3010: case 0x3014: case 0x3016: case 0x3018: case 0x301A: case 0x301D: case 0xFF08:
    case 0xFF3B: case 0xFF5B: case 0xFF5F: case 0xFF62:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<bool> line_break_opportunities(const std::u32string& text) {
  std::vector<bool> out(text.size(), false);
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char32_t prev = text[i - 1];
    const char32_t cur = text[i];
    bool allowed = (is_space(prev) && !is_space(cur)) || ((is_cjk(prev) || is_cjk(cur)) && !is_space(cur));
    if (is_closing(cur) || is_opening(prev)) allowed = false;
    out[i] = allowed;
  }
  return out;
}

// For breaks inside a word too long for its row: any boundary but those the rules forbid.
bool char_break_allowed(char32_t prev, char32_t cur) { return !is_closing(cur) && !is_opening(prev); }
bool hangs_at_line_end(char32_t c) { return is_space(c); }

}  // namespace ui_core

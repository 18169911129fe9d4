/*
 * Decodes, checks and repairs UTF-8. Decoding and checking walk the text with one helper that
 * takes at least one byte per call, so their loops end on any input; repair decodes and then
 * encodes again. Bad bytes become U+FFFD instead of an error, so the checker has to tell such a
 * replacement from a U+FFFD really written in the text.
 */
#include "ui-core/utf8.hpp"

namespace ui_core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from the front of `s` (valid or U+FFFD) and the bytes it took: an invalid
// sequence takes its lead byte and the continuation bytes that were valid so far (the
// WHATWG "maximal subpart" rule).
std::pair<char32_t, std::size_t> next(std::string_view s) {
  // Needs a non-empty `s`; both callers loop only while text is left.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    // A lower second byte would be an overlong form of a code point under U+0800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {kReplacement, i};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return {kReplacement, i};
    // The narrowed range holds for the second byte only.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, need + 1};
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [cp, used] = next(text);
    out.push_back(cp);
    text.remove_prefix(used);
  }
  return out;
}

bool utf8_is_valid(std::string_view text) {
  while (!text.empty()) {
    const auto [cp, used] = next(text);
    // The length alone does not decide: F0 9F 98 at the end of the text is an error that also
    // takes three bytes.
    if (cp == kReplacement && !(used == 3 && text.substr(0, 3) == "\xEF\xBF\xBD")) return false;
    text.remove_prefix(used);
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  // Only a starting size: one bad byte grows to three.
  out.reserve(text.size());
  for (const char32_t c : decode_utf8(text)) append_utf8(out, c);
  return out;
}

}  // namespace ui_core

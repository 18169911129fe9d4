// UTF-8 and UTF-16 at the interface boundary: VST3 carries names as UTF-16 fields
// (NUL-terminated, of a fixed size) and we keep UTF-8. Invalid input never stops a
// conversion: what cannot be read becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vst3_abi {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One or two UTF-16 units for a code point (a surrogate pair above U+FFFF).
inline void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// One step through UTF-8: the code point and the bytes it took. An invalid sequence (a
// stray or truncated byte, an overlong form, a surrogate, a value above U+10FFFF) is
// U+FFFD, not valid, and `length` skips the bytes that were looked at.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

inline Utf8Step next_utf8(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const std::size_t need = c < 0x80                 ? 0
                           : (c >= 0xC2 && c <= 0xDF) ? 1
                           : (c >= 0xE0 && c <= 0xEF) ? 2
                           : (c >= 0xF0 && c <= 0xF4) ? 3
                                                      : 99;
  if (need == 99) return {kReplacementCharacter, 1, false};
  char32_t cp = need == 0 ? c : static_cast<char32_t>(c & (0x3F >> need));
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= text.size()) return {kReplacementCharacter, j, false};
    const auto b = static_cast<unsigned char>(text[i + j]);
    if ((b & 0xC0) != 0x80) return {kReplacementCharacter, j, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
    return {kReplacementCharacter, j, false};
  return {cp, need + 1, true};
}

// A UTF-16 field of at most `size` units, up to its first NUL, as UTF-8; a lone surrogate
// reads as U+FFFD.
inline std::string utf8_from_utf16_field(const char16_t* field, std::size_t size) {
  std::size_t len = 0;
  while (len < size && field[len] != 0) ++len;
  std::string out;
  for (std::size_t i = 0; i < len; ++i) {
    const char32_t u = field[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && field[i + 1] >= 0xDC00 && field[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (field[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// UTF-8 text as UTF-16; invalid sequences become U+FFFD.
inline std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = next_utf8(text, i);
    append_utf16(out, step.code_point);
    i += step.length;
  }
  return out;
}

}  // namespace vst3_abi

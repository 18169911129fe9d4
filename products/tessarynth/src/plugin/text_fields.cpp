/*
 * Converts text between UTF-8 and the fixed-size or UTF-16 forms of the plugin interface. Both
 * conversions to UTF-16 share one decoder, which replaces what it cannot read and moves on, while
 * the way back is strict and gives no result for broken input. Copies into fixed fields fill the
 * rest with zeros and cut long text to leave room for a terminator.
 */
#include "tessarynth/plugin/text_fields.hpp"

#include <algorithm>
#include <cstdint>

namespace tessarynth {

// Cuts by bytes: a field of 64 takes at most 63 and the last stays zero. Clearing the whole field
// first means no old contents remain behind a shorter text.
void copy_to_char_field(std::string_view text, std::span<char> field) noexcept {
  std::fill(field.begin(), field.end(), '\0');
  if (field.empty()) return;
  const std::size_t n = std::min(text.size(), field.size() - 1);
  std::copy_n(text.data(), n, field.data());
}

namespace {

// Next code point of UTF-8 text; malformed bytes read as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
  // The caller must make sure `at` is inside the text. Every path moves `at` by at least one,
  // which is what ends the callers' loops.
  const auto b0 = static_cast<unsigned char>(text[at]);
  // Gives the six payload bits of the byte k places on, or -1 if the text ends before it or it is
  // not a continuation byte.
  auto cont = [&](std::size_t k) -> int {
    if (at + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[at + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    at += 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    const int c1 = cont(1);
    if (c1 >= 0) {
      at += 2;
      return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      at += 3;
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign.
      return static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      at += 4;
      return static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
    }
  }
  // Only the lead byte is skipped, so the bytes after it get their own chance to start a
  // character.
  at += 1;
  return 0xFFFD;
}

}  // namespace

// Fills a field with UTF-16 and keeps its last unit zero, so a field of 128 holds at most 127
// units.
void copy_to_string128(std::string_view text, std::span<char16_t> field) noexcept {
  std::fill(field.begin(), field.end(), u'\0');
  if (field.empty()) return;
  std::size_t out = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t cp = next_code_point(text, at);
    const std::size_t units = cp > 0xFFFF ? 2 : 1;
    // Stops before a surrogate pair that would not fit whole, so the field never ends in half a
    // character.
    if (out + units > field.size() - 1) break;
    if (units == 2) {
      // U+1F600 leaves 0xF600 here: the upper ten bits give D83D and the lower ten give DE00.
      const char32_t v = cp - 0x10000;
      field[out++] = static_cast<char16_t>(0xD800 + (v >> 10));
      field[out++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      field[out++] = static_cast<char16_t>(cp);
    }
  }
}

// Reads up to the first zero unit. No zero within the limit, or a surrogate without its partner,
// gives no result rather than partial text.
std::optional<std::string> utf16_field_to_utf8(const char16_t* text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < limit; ++i) {
    const char16_t u = text[i];
    if (u == 0) return out;
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The partner must lie within the limit too, so a field that ends in a high surrogate is not
      // read past its end.
      if (i + 1 >= limit) return std::nullopt;
      const char16_t lo = text[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Undoes the split: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as
      // F0 9F 98 80.
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return std::nullopt;
}

// Has no fixed length, so nothing is cut. Malformed bytes come out as U+FFFD, as in
// copy_to_string128.
std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t cp = next_code_point(text, at);
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace tessarynth

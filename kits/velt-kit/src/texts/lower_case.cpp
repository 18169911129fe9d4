/*
 * Lowers text by code point, using a table that can map one character to two. Pure ASCII takes a
 * shortcut without decoding, and characters with no row pass through unchanged.
 */
#include "velt-kit/texts/lower_case.hpp"

#include <algorithm>

#include "lower_case_table.hpp"
#include "ui-core/utf8.hpp"

namespace velt_kit {

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // ASCII needs no table and no decoding.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const char c : text) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  const auto* begin = std::begin(detail::kLowerCaseRows);
  const auto* end = std::end(detail::kLowerCaseRows);
  for (const char32_t c : ui_core::decode_utf8(text)) {
    // The binary search needs the rows sorted by from. It finds the first row not below c, which
    // may belong to a later character, so equality is checked next.
    const auto* row = std::lower_bound(begin, end, c, [](const detail::LowerCaseRow& r, char32_t v) { return r.from < v; });
    if (row == end || row->from != c) {
      ui_core::append_utf8(out, c);
      continue;
    }
    ui_core::append_utf8(out, row->first);
    if (row->second != 0) ui_core::append_utf8(out, row->second);
  }
  return out;
}

std::string_view lower_case_unicode_version() { return detail::kLowerCaseUnicodeVersion; }

}  // namespace velt_kit

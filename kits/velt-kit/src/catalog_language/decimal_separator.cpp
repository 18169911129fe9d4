/*
 * Turns the decimal point of a formatted number into a comma for the languages that write one. The
 * text passes three gates in turn: the language, the presence of a point, and a full match of the
 * number grammar. Text that fails a gate comes back unchanged, so "1.5" becomes "1,5" in German,
 * while "1.2.3" and "1.5 ms" keep their points.
 */
#include "velt-kit/catalog_language/decimal_separator.hpp"

#include <cstddef>
#include <string_view>

namespace velt_kit {
namespace {

bool writes_comma(Language language) {
  switch (language) {
    case Language::de:
    case Language::fr:
    case Language::es:
    case Language::pt:
    case Language::ru: return true;
    case Language::en:
    case Language::zh_cn:
    case Language::zh_hant:
    case Language::ja:
    case Language::ko: break;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits? "." digits? ([eE] [+-] digits)? with digits on at least one side of the
// point; the caller has found a point, and a second one fails here.
bool plain_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t whole = 0, fraction = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++whole;
  if (i >= s.size() || s[i] != '.') return false;
  ++i;
  while (i < s.size() && is_digit(s[i])) ++i, ++fraction;
  if (whole + fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

constexpr std::string_view kMinusSign = "\u2212";

}  // namespace

std::string localize_decimal_separator(Language language, std::string text) {
  if (!writes_comma(language)) return text;
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return text;
  std::string_view number = text;
  // The grammar knows the ASCII signs alone, so a leading U+2212 is cut from the view first.
  // `point` still indexes the whole text.
  if (number.starts_with(kMinusSign)) number.remove_prefix(kMinusSign.size());
  if (!plain_decimal(number)) return text;
  text[point] = ',';
  return text;
}

}  // namespace velt_kit

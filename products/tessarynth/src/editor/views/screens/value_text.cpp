/*
 * Turns a formatted control value such as "-12.5 dB" into text for the interface language,
 * converts a repaint delay to seconds, and fills a placeholder inside a caller's buffer. The
 * localising path cuts the text after its leading number, localises the decimal separator, then
 * picks a catalogue template by the unit that follows. Text with no leading number, or with a unit
 * not listed here, goes to the catalogue whole.
 */
#include "tessarynth/editor/views/screens/value_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "velt-kit/catalog_language/decimal_separator.hpp"

namespace tessarynth {
namespace {

constexpr std::string_view kMinusSign = "\u2212";

struct UnitTemplate {
  std::string_view suffix;
  std::string_view key;
};

constexpr std::array<UnitTemplate, 14> kUnits{{
    {"%", "{value}%"},
    {"\u00d7", "{value}\u00d7"},
    {" m", "{value} m"},
    {" s", "{value} s"},
    {":1", "{value}:1"},
    {"\u00b0", "{value}\u00b0"},
    {" ms", "{value} ms"},
    {" Hz", "{value} Hz"},
    {" dB", "{value} dB"},
    {" st", "{value} st"},
    {" ct", "{value} ct"},
    {" kHz", "{value} kHz"},
    {" oct", "{value} oct"},
    {" BPM", "{value} BPM"},
}};

// Bytes of the leading run of digits, '+', '-', '.' and U+2212; scanned by code point so a
// multi-byte character never splits.
std::size_t numeric_prefix(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      ++i;
    } else if (text.substr(i).starts_with(kMinusSign)) {
      i += kMinusSign.size();
    } else {
      break;
    }
  }
  return i;
}

// The lookup answers with a view. When that view starts at text's own bytes there is nothing new
// to copy, so the string itself is moved out. The pointers must be compared before the move, which
// may relocate a short string.
std::string looked_up(const velt_kit::Catalog& catalog, std::string&& text) {
  const std::string_view found = velt_kit::catalog_text(catalog, text);
  if (found.data() == text.data()) return std::move(text);
  return std::string(found);
}

}  // namespace

std::string localize_value_text(const velt_kit::Catalog& catalog, std::string text) {
  // For "-12.5 dB" the prefix is 5 bytes, which leaves " dB" and so selects the key "{value} dB".
  const std::size_t n = numeric_prefix(text);
  if (n == 0) return looked_up(catalog, std::move(text));
  const auto language = static_cast<velt_kit::Language>(catalog.language);
  std::string number = velt_kit::localize_decimal_separator(language, text.substr(0, n));
  const std::string_view suffix = std::string_view(text).substr(n);
  if (suffix.empty()) return number;
  for (const UnitTemplate& unit : kUnits)
    if (suffix == unit.suffix) return velt_kit::format_catalog_text(catalog, unit.key, {{"value", number}});
  // These two units stay as written, after the localised number.
  if (suffix == " dBFS" || suffix == " dBTP") return number.append(suffix);
  return looked_up(catalog, std::move(text));
}

double repaint_delay_seconds(const RepaintDelay& delay) noexcept {
  return static_cast<double>(delay.seconds) + static_cast<double>(delay.nanoseconds) * 1e-9;
}

std::string_view fill_placeholder_into(std::span<char> out, std::string_view text, std::string_view placeholder,
                                       std::string_view value) noexcept {
  std::size_t used = 0;
  const auto put = [&](std::string_view part) {
    // Copies what still fits, so a full buffer cuts the result short and later parts add nothing.
    const std::size_t n = std::min(part.size(), out.size() - used);
    std::copy_n(part.data(), n, out.data() + used);
    used += n;
  };
  std::size_t at = 0;
  // An empty placeholder would match at the same place for ever, so it skips the search.
  while (!placeholder.empty()) {
    const std::size_t hit = text.find(placeholder, at);
    if (hit == std::string_view::npos) break;
    put(text.substr(at, hit - at));
    put(value);
    at = hit + placeholder.size();
  }
  put(text.substr(at));
  return {out.data(), used};
}

}  // namespace tessarynth

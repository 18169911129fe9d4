// Any text in any language: the result is the input with at most its first point turned
// into a comma, so valid UTF-8 stays valid and nothing else moves.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui-core/utf8.hpp"
#include "velt-kit/catalog_language/decimal_separator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto language = static_cast<velt_kit::Language>(data[0] % velt_kit::kLanguageCount);
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string out = velt_kit::localize_decimal_separator(language, in);
  if (out.size() != in.size()) std::abort();
  const std::size_t point = in.find('.');
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (out[i] == in[i]) continue;
    if (i != point || out[i] != ',') std::abort();
  }
  if (ui_core::utf8_is_valid(in) && !ui_core::utf8_is_valid(out)) std::abort();
  // The comma languages only; and never twice.
  if (out != in && static_cast<std::uint8_t>(language) < 5) std::abort();
  if (velt_kit::localize_decimal_separator(language, out) != out && out.find('.') == std::string::npos) std::abort();
  return 0;
}

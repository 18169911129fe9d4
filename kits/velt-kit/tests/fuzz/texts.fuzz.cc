// Hostile locale values and catalogue templates: tags from the environment, templates as a
// translator might mangle them. The parser must cover the template exactly, and filling it
// must never drop or invent text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto l = velt_kit::parse_language_tag(text)) {
    if (static_cast<std::size_t>(*l) >= velt_kit::kLanguageCount) std::abort();
  }

  // Segments tile the template in order; braces stand for two bytes.
  std::size_t at = 0;
  std::string unfilled;
  for (const auto& s : velt_kit::parse_catalog_template(text)) {
    if (s.offset != at) std::abort();
    const bool brace = s.kind == velt_kit::TemplateSegment::Kind::brace;
    at += brace ? 2 : s.text.size();
    unfilled += s.text;
  }
  if (at != size) std::abort();
  if (velt_kit::format_template(text, {}) != unfilled) std::abort();
  (void)velt_kit::format_template(text, {{"x", "{x}"}, {"count", "3"}});
  (void)velt_kit::fill_placeholder(text, "x", "value");
  return 0;
}

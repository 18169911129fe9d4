/*
 * Looks up the kit's texts in tables with one row per language and formats percentages. A language
 * becomes a row through one bounds check, so a value outside the tables reads row 0. Dialog texts
 * point into that row, while preset menu texts are gathered into a struct.
 */
#include "velt-kit/texts/texts.hpp"

#include "pcm-core/numeric.hpp"
#include "velt-kit/texts/texts_tables.hpp"

namespace velt_kit {
namespace {

std::size_t row(Language language) {
  const auto i = static_cast<std::size_t>(language);
  return i < kLanguageCount ? i : 0;
}

}  // namespace

std::string_view DialogTexts::operator[](DialogText entry) const { return at(static_cast<std::size_t>(entry)); }

// A DialogTexts without entries reads row 0, and an index past the last text gives an empty view.
std::string_view DialogTexts::at(std::size_t index) const {
  const CatalogEntry* e = entries != nullptr ? entries : tables::dialog_texts[0];
  return index < kDialogTextCount ? e[index].text : std::string_view{};
}

DialogTexts dialog_texts(Language language) { return DialogTexts{tables::dialog_texts[row(language)]}; }

DialogTexts active_kit_texts(const ui_core::Context& ctx) { return dialog_texts(active_language(ctx)); }

PresetMenuTexts preset_menu_texts(std::string_view id_source, Language language) {
  PresetMenuTexts r;
  const CatalogEntry* e = tables::preset_menu[row(language)];
  for (std::size_t i = 0; i < kPresetMenuTextCount; ++i) r.texts[i] = e[i].text;
  r.id = ui_core::Id::global(id_source);
  r.language = language_from_byte(static_cast<std::uint8_t>(language));
  return r;
}

// The four listed languages get a no-break space, so the sign cannot be split from 50 at a line
// end.
std::string format_percent(Language language, std::uint32_t percent) {
  std::string out = std::to_string(percent);
  switch (language) {
    case Language::de:
    case Language::fr:
    case Language::es:
    case Language::ru:
      out += "\u00A0%";
      break;
    default:
      out += '%';
      break;
  }
  return out;
}

std::uint32_t percent_of(double fraction) {
  const double scaled = fraction * 100.0;
  if (!(scaled > 0.0)) return 0;  // NaN and negative
  return pcm_core::saturate_cast<std::uint32_t>(std::round(scaled));
}

}  // namespace velt_kit

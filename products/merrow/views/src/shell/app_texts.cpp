/*
 * Looks up interface texts for a language in the generated catalogue tables. Entry 0 of the table
 * is the base, and the other languages are laid over it as overlays; app_catalog joins the two,
 * and the text functions go through it. A small adapter offers the same lookup through the
 * AppTexts interface, which works with language bytes.
 */
#include "merrow-views/shell/app_texts.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "app_texts_table.hpp"
#include "merrow-app/frame_events.hpp"

namespace merrow {

namespace {

static_assert(kInterfaceLanguageCount == velt_kit::kLanguageCount, "the App's language bytes are the kit's");
static_assert(kEnglish == static_cast<std::uint8_t>(velt_kit::Language::en));

// Built once, on first use. Language l sits in slot l - 1, because language 0 is the base and has
// no overlay, but each overlay keeps its real number.
const std::array<velt_kit::CatalogOverlay, velt_kit::kLanguageCount - 1>& overlays() {
  static const auto table = [] {
    std::array<velt_kit::CatalogOverlay, velt_kit::kLanguageCount - 1> out{};
    for (std::size_t l = 1; l < velt_kit::kLanguageCount; ++l)
      out[l - 1] = velt_kit::CatalogOverlay{velt_kit::tables::merrow_app_catalogue[l], static_cast<std::uint8_t>(l)};
    return out;
  }();
  return table;
}

class CatalogueTexts final : public AppTexts {
 public:
  // Copies the arguments into the kit's own type, as the two interfaces name them differently.
  std::string text(std::uint8_t language, std::string_view key, std::span<const TextArg> args) const override {
    std::vector<velt_kit::TemplateArg> filled;
    filled.reserve(args.size());
    for (const TextArg& arg : args) filled.push_back(velt_kit::TemplateArg{arg.name, arg.value});
    return velt_kit::format_catalog_text(app_catalog(velt_kit::language_from_byte(language)), key, filled);
  }
};

}  // namespace

std::span<const velt_kit::CatalogEntry> app_catalog_base() { return velt_kit::tables::merrow_app_catalogue[0]; }

velt_kit::Catalog app_catalog(velt_kit::Language language) {
  return velt_kit::Catalog{app_catalog_base(), overlays(), static_cast<std::uint8_t>(language)};
}

std::string_view app_text(velt_kit::Language language, std::string_view key) {
  return velt_kit::catalog_text(app_catalog(language), key);
}

std::string app_text(velt_kit::Language language, std::string_view key,
                     std::initializer_list<velt_kit::TemplateArg> args) {
  return velt_kit::format_catalog_text(app_catalog(language), key, args);
}

// One shared instance, so the reference stays valid until the program ends.
const AppTexts& app_catalogue_texts() {
  static const CatalogueTexts texts;
  return texts;
}

std::string key_text(velt_kit::Language language, std::uint8_t tonic, std::uint8_t mode) {
  return merrow::key_text(app_catalogue_texts(), static_cast<std::uint8_t>(language), tonic, mode);
}

}  // namespace merrow

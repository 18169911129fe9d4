/*
 * Looks up the app's texts by language and key. A catalogue is put together per call from the base
 * table of language 0 and the overlays of the other languages, which are built once, on first use.
 * The overload with arguments also fills them into the text.
 */
#include "merrow-app/app_texts.hpp"

#include <array>
#include <cstdint>

#include "app_texts_table.hpp"

namespace merrow {

namespace {

const std::array<velt_kit::CatalogOverlay, velt_kit::kLanguageCount - 1>& overlays() {
  static const auto table = [] {
    std::array<velt_kit::CatalogOverlay, velt_kit::kLanguageCount - 1> out{};
    // Language 0 is the base and has no overlay, so language l sits at slot l - 1.
    for (std::size_t l = 1; l < velt_kit::kLanguageCount; ++l)
      out[l - 1] = velt_kit::CatalogOverlay{velt_kit::tables::merrow_app_catalogue[l], static_cast<std::uint8_t>(l)};
    return out;
  }();
  return table;
}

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

}  // namespace merrow

// The application's catalogue: texts by dotted key in the ten interface languages, authored
// in resources/merrow/catalogue (one "<language>.tsv" each, "key<TAB>text" lines in the
// English order) and compiled by the kit's generator, which refuses a translation that
// misses or renames a key or changes a placeholder. The views show it, and hand it to the App
// for the texts the App shows itself (`app_catalogue_texts`).
//
// Threads: immutable static tables; pure functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "merrow-app/gui_ports.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"

namespace merrow {

// The English table first, then an overlay per other language.
velt_kit::Catalog app_catalog(velt_kit::Language language);
// The key's text in `language` (English, then the key itself, when missing).
std::string_view app_text(velt_kit::Language language, std::string_view key);
std::string app_text(velt_kit::Language language, std::string_view key,
                     std::initializer_list<velt_kit::TemplateArg> args);
std::span<const velt_kit::CatalogEntry> app_catalog_base();

// The catalogue as the App's texts (`AppCreation::texts`): a language byte as the kit's
// checked decoder reads it, the placeholders filled by the kit's template rules.
const AppTexts& app_catalogue_texts();

// "C♯ Minor" in `language` (merrow-app's key_text over the catalogue).
std::string key_text(velt_kit::Language language, std::uint8_t tonic, std::uint8_t mode);

}  // namespace merrow

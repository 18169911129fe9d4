// The application's catalogue: texts by dotted key in the ten interface languages, authored
// in resources/merrow/catalogue (one "<language>.tsv" each, "key<TAB>text" lines in the
// English order) and compiled by the kit's generator, which refuses a translation that
// misses or renames a key or changes a placeholder.
//
// Threads: immutable static tables; pure functions.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace merrow

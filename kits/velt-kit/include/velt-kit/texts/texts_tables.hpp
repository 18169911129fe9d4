// The static text tables generated at build time from resources/velt-kit (velt-texts-gen):
// one row per `Language`, every row listing the English row's names in the same order.
// Internal to the kit; widgets use catalogue.hpp and texts.hpp.
#pragma once

#include <cstddef>

#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/texts/texts.hpp"

namespace velt_kit::tables {

inline constexpr std::size_t kKitCatalogueSize = 121;

extern const CatalogEntry kit_catalogue[kLanguageCount][kKitCatalogueSize];
extern const CatalogEntry dialog_texts[kLanguageCount][kDialogTextCount];
extern const CatalogEntry preset_menu[kLanguageCount][kPresetMenuTextCount];

}  // namespace velt_kit::tables

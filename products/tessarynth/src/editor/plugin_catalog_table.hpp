// Declares the generated table before its definition, so that it has external linkage.
#pragma once

#include <cstddef>

#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"

namespace velt_kit::tables {
extern const CatalogEntry tessarynth_catalogue[kLanguageCount][TESSARYNTH_CATALOGUE_SIZE];
}  // namespace velt_kit::tables

// The plug-in's own message catalogue: the editor's texts keyed by their English wording, in
// the kit's ten languages. A view asks for "Signal flow" and gets "信号流" in zh-CN; a key
// the tables do not hold comes back unchanged. The tables are static data compiled from
// resources/tessarynth/catalogue, so building a catalogue copies nothing.
//
// Threads: any; the lookup index is built once, on first use.
#pragma once

#include <span>
#include <string_view>

#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

// The catalogue in the kit's form, for catalog_text and format_catalog_text.
velt_kit::Catalog plugin_catalog(velt_kit::Language language);
// The same lookup through a hash index over the English keys (the views' per-frame path):
// the language's text, else the key itself.
std::string_view plugin_text(velt_kit::Language language, std::string_view english);

std::span<const velt_kit::CatalogEntry> plugin_catalog_base();
std::span<const velt_kit::CatalogOverlay> plugin_catalog_overlays();

}  // namespace tessarynth

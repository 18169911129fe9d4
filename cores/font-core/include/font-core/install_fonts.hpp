// Registers the kit's fonts with a context's text system.
//
// Resulting family orders:
//   proportional:    "velt-inter-regular", the toolkit's defaults, "velt-cjk"
//   "velt-emphasis": "velt-inter-emphasis" (wght 600), "velt-ui-fallback-<default>"…, "velt-cjk"
//   "velt-button":   "velt-inter-button" (wght 500), "velt-ui-fallback-<default>"…, "velt-cjk"
//   monospace:       the toolkit's defaults, "velt-cjk"
// Without a CJK font "velt-cjk" is left out: the text system cannot load empty data.
// Installing again adds nothing twice. The theme points its button and heading text styles at
// the returned families.
//
// Threads: GUI thread (the context's thread); the CJK search may run on the first call.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/text.hpp"

namespace font_core {

struct InstalledFonts {
  ui_core::FontFamily button;
  ui_core::FontFamily emphasis;
  bool cjk = false;                  // "velt-cjk" is registered
  std::vector<std::string> refused;  // fonts the text system refused (logged)
};

// With the process's CJK font (`cjk_font_bytes`).
InstalledFonts install_fonts(ui_core::Context& ctx);
// With the given CJK font bytes, which must outlive the context; empty: no CJK font.
InstalledFonts install_fonts(ui_core::Context& ctx, std::span<const unsigned char> cjk);

}  // namespace font_core

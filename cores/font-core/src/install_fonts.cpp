/*
 * Registers the interface font at three weights, the toolkit's default proportional fonts and an
 * optional CJK font with a context's text system. The order of the calls sets the fallback order:
 * Inter goes first in its family, and the later additions go to the end, so the CJK font is asked
 * last. Names already present are skipped, which makes a repeated call harmless.
 */
#include "font-core/install_fonts.hpp"

#include <cstdio>

#include "font-core/cjk_font.hpp"
#include "font-core/ui_font.hpp"

namespace font_core {
namespace {

// A refused font is logged and its name kept in result.refused; the caller carries on with the
// next one.
void add(ui_core::TextSystem& ts, InstalledFonts& result, std::string_view name, ui_core::FontData data,
         std::initializer_list<ui_core::FamilyPlacement> families) {
  if (ts.font_data_named(name) != nullptr) return;  // installed before
  if (auto added = ts.add_font(name, std::move(data), std::span(families.begin(), families.size())); !added) {
    // Drawn with the remaining fonts; worth a line in the log, never a failure.
    std::fprintf(stderr, "font-core: font %.*s not added: %s\n", static_cast<int>(name.size()), name.data(),
                 added.error().display().c_str());
    result.refused.emplace_back(name);
  }
}

}  // namespace

InstalledFonts install_fonts(ui_core::Context& ctx) { return install_fonts(ctx, cjk_font_bytes()); }

InstalledFonts install_fonts(ui_core::Context& ctx, std::span<const unsigned char> cjk) {
  using ui_core::FontFamily;
  using ui_core::FontPriority;
  ui_core::TextSystem& ts = ctx.text_system();
  InstalledFonts result;
  result.button = ts.named_family("velt-button");
  result.emphasis = ts.named_family("velt-emphasis");

  add(ts, result, "velt-inter-regular", instance_ui_font(400.0f), {{FontFamily::proportional, FontPriority::first}});
  add(ts, result, "velt-inter-emphasis", instance_ui_font(600.0f), {{result.emphasis, FontPriority::first}});
  add(ts, result, "velt-inter-button", instance_ui_font(500.0f), {{result.button, FontPriority::first}});

  // The toolkit's own defaults, not whatever the context holds now.
  const ui_core::TextSystem defaults;
  // The two named families start without the default fonts, so these are added under a prefixed
  // name: "dejavu-sans" becomes "velt-ui-fallback-dejavu-sans". The prefix keeps the name from
  // matching the default already in ts, which add() would skip.
  for (const std::string& name : defaults.family_fonts(FontFamily::proportional))
    if (const ui_core::FontData* data = defaults.font_data_named(name))
      add(ts, result, "velt-ui-fallback-" + name, *data,
          {{result.button, FontPriority::last}, {result.emphasis, FontPriority::last}});

  if (!cjk.empty()) {
    add(ts, result, "velt-cjk", ui_core::FontData{cjk, 0, {}},
        {{FontFamily::proportional, FontPriority::last},
         {FontFamily::monospace, FontPriority::last},
         {result.button, FontPriority::last},
         {result.emphasis, FontPriority::last}});
  }
  // Asks the text system instead of testing the span: a refused font gives false, and one from an
  // earlier call gives true.
  result.cjk = ts.font_data_named("velt-cjk") != nullptr;
  return result;
}

}  // namespace font_core

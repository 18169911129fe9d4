#include "modal_parts.hpp"

#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace merrow_views {
namespace {

constexpr float kHeadingFont = 13.5f;  // a modal's headings, over its 12-point captions

}  // namespace

void modal_heading(ui_core::Region& region, std::string_view text) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  velt_kit::dialog_text_ui(region, text, ui_core::FontId{kHeadingFont, velt_kit::strong_font_family(region)}, theme.text);
}

}  // namespace merrow_views

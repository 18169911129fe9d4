#include "modal_parts.hpp"

#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace merrow_views {

void modal_label_cell(ui_core::Region& region, std::string_view text, ui_core::Vec2 size) {
  const ui_core::Rect cell = region.allocate(size);
  ui_core::Context& ctx = region.context();
  const auto laid = ctx.layout_text(text, ui_core::FontId{12.0f});
  const float top = cell.min.y + (cell.height() - laid->size.y) * 0.5f;
  region.painter().with_clip(cell).text({cell.min.x, top}, laid, velt_kit::theme_for_ui(region).text_muted);
}

void modal_heading(ui_core::Region& region, std::string_view text) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  velt_kit::dialog_text_ui(region, text, ui_core::FontId{13.5f, velt_kit::strong_font_family(region)}, theme.text);
}

}  // namespace merrow_views

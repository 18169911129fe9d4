#include "modal_parts.hpp"

#include "ui-core/area.hpp"
#include "velt-kit/theme/paint_text.hpp"

#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace merrow_views {

void modal_label_cell(ui_core::Region& region, std::string_view text, ui_core::Vec2 size) {
  const ui_core::Rect cell = region.allocate(size);
  ui_core::Context& ctx = region.context();
  // A label longer than its cell is elided, with the whole label on hover.
  const velt_kit::ElidedText laid = velt_kit::layout_elided(ctx, text, ui_core::FontId{12.0f}, cell.width() - 4.0f);
  const float top = cell.min.y + (cell.height() - laid.text->size.y) * 0.5f;
  region.painter().with_clip(cell).text({cell.min.x, top}, laid.text, velt_kit::theme_for_ui(region).text_muted);
  if (laid.elided) {
    const ui_core::Id id = region.id().child("label", static_cast<std::int64_t>(cell.min.y));
    ui_core::hover_text(ctx, region.interact(cell, id, ui_core::Sense::hover()), text);
  }
}

void modal_heading(ui_core::Region& region, std::string_view text) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  velt_kit::dialog_text_ui(region, text, ui_core::FontId{13.5f, velt_kit::strong_font_family(region)}, theme.text);
}

}  // namespace merrow_views

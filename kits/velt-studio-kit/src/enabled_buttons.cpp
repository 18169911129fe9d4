#include "velt-studio-kit/enabled_buttons.hpp"

#include <algorithm>
#include <cmath>

#include "ui-core/area.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_studio_kit {

namespace {

// Shows `show(region)` disabled without touching `region`: a copy carries the same id, place
// and painter settings, is disabled (faded by the toolkit's disabled opacity), shows the widget,
// and the original then takes the same space. Nothing of the copy's state flows back, so
// the clip, layer and opacity of the widgets that follow are the region's own.
template <class Show>
ui_core::Response shown_disabled(ui_core::Region& region, Show&& show) {
  ui_core::Region disabled = region;
  disabled.disable();
  const ui_core::Response r = show(disabled);
  // Placed again by the region's own layout, which puts the same size in the same place
  // (a wrapping row wraps the same way).
  region.allocate(r.rect.size());
  return r;
}

}  // namespace

ui_core::Response enabled_icon_button(ui_core::Region& region, bool enabled, const velt_kit::IconButton& button) {
  if (enabled || !region.enabled()) return velt_kit::icon_button_ui_ref(button, region);
  return shown_disabled(region, [&](ui_core::Region& r) { return velt_kit::icon_button_ui_ref(button, r); });
}

ui_core::Response enabled_button(ui_core::Region& region, bool enabled, const velt_kit::Button& button) {
  if (enabled || !region.enabled()) return velt_kit::button_ui(button, region);
  return shown_disabled(region, [&](ui_core::Region& r) { return velt_kit::button_ui(button, r); });
}

ui_core::Response label_cell(ui_core::Region& region, ui_core::Vec2 size, const CellLabel& label) {
  ui_core::Context& ctx = region.context();
  const ui_core::Vec2 want{std::isfinite(size.x) ? std::max(size.x, 0.0f) : 0.0f,
                           std::isfinite(size.y) ? std::max(size.y, 0.0f) : 0.0f};
  const ui_core::Rect cell = region.allocate(want);
  // The cell's layout keeps the region's direction with its content centred and stretched.
  ui_core::Layout layout = region.layout();
  layout.cross_align = ui_core::Align::center;
  layout.cross_justify = true;
  ui_core::Region inner = region.child(layout, cell);
  inner.set_clip_rect(cell);
  static const ui_core::IdText kKind("velt-label-cell");
  const auto at = [](float v) { return static_cast<std::int64_t>(ui_core::clamp_coordinate(v) * 16.0f); };
  const ui_core::Vec2 offset = cell.min - region.max_rect().min;
  const ui_core::Id id = region.id().child(kKind, at(offset.x) * 100000007 + at(offset.y));
  const ui_core::Response r = inner.interact(cell, id, ui_core::Sense::hover());
  ctx.describe(id, ui_core::Role::label, label.text);
  if (inner.is_sizing_pass() || label.text.empty()) return r;
  const velt_kit::ElidedText laid = velt_kit::layout_elided(ctx, label.text, ui_core::FontId{label.size}, cell.width());
  const ui_core::Color color = label.color.value_or(velt_kit::theme_for_ui(region).text);
  inner.painter().text(cell.center() - laid.text->size * 0.5f, laid.text, color);
  if (laid.elided) ui_core::hover_text(ctx, r, label.text);
  return r;
}

}  // namespace velt_studio_kit

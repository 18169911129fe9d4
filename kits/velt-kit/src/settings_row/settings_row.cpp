/*
 * Lays out rows that pair an optional icon, a label and a hint with a control, either side by side
 * or stacked, and draws plain readout rows and rules. Heights are measured first from the same
 * text sizes and widths used for drawing, so a block can be allocated before its content exists.
 * For a control row the matching begin function runs first, then the control is drawn, then the
 * end function. The language row at the end builds on this and stores the user's choice.
 */
#include "velt-kit/settings_row/settings_row.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/fields.hpp"

namespace velt_kit {

namespace {

constexpr float kLabelSize = 13.0f;
constexpr float kHintSize = 11.0f;
constexpr float kIconColumn = 26.0f;  // 16 for the icon and 10 of spacing

// Width left for text, never under 40. A width of 200 with an icon gives 174; a width of 50 with
// an icon gives 40 and not 24.
float text_column(bool icon, float width) { return icon ? std::max(width - kIconColumn, 40.0f) : std::max(width, 40.0f); }

}  // namespace

// Must measure just as settings_row_ui draws: the same font sizes, the same wrap width, and 2
// between label and hint, which is the column's item spacing there. If one side changes alone, the
// text no longer fits its block.
float settings_row_label_height(ui_core::Context& ctx, const SettingsRow& row, float width) {
  const float t = text_column(row.icon.has_value(), width);
  float h = ctx.layout_text(row.label, ui_core::FontId{kLabelSize}, t)->size.y;
  if (!row.hint.empty()) h += ctx.layout_text(row.hint, ui_core::FontId{kHintSize}, t)->size.y + 2.0f;
  if (row.icon) h = std::max(h, 24.0f);
  return h;
}

void settings_row_ui(ui_core::Region& region, const Theme& theme, std::optional<IconId> icon, std::string_view label,
                     std::string_view hint, float width) {
  ui_core::Context& ctx = region.context();
  const float t = text_column(icon.has_value(), width);
  const float h = settings_row_label_height(ctx, SettingsRow{icon, label, hint}, width);
  const ui_core::Rect block = region.allocate({width, h});
  ui_core::Region inner = region.child(ui_core::Layout::left_to_right(ui_core::Align::center), block);
  inner.set_spacing({10.0f, inner.spacing().y});
  if (icon) {
    const ui_core::Response cell = inner.allocate_response({16.0f, 16.0f}, region.id().child("settings-row-icon"),
                                                          ui_core::Sense::hover());
    if (widget_visible(inner, cell.rect)) {
      const Vec2 c = cell.rect.center();
      paint_icon(*icon, inner.painter(), {{c.x - 7.5f, c.y - 7.5f}, {c.x + 7.5f, c.y + 7.5f}}, theme.accent_strong);
    }
  }
  // The text column, centred in the block's height.
  const float column_h = settings_row_label_height(ctx, SettingsRow{std::nullopt, label, hint}, t);
  const ui_core::Rect avail = inner.available_rect();
  // column_h leaves out the icon's minimum of 24. A label 16 high beside an icon gives h = 24, so
  // the text starts 4 below the block's top.
  const float top = block.min.y + std::max((h - column_h) * 0.5f, 0.0f);
  ui_core::Region column =
      inner.child(ui_core::Layout::top_down(), ui_core::Rect{{avail.min.x, top}, {avail.min.x + t, block.max.y}});
  column.set_spacing({column.spacing().x, 2.0f});
  (void)dialog_text_ui(column, label, ui_core::FontId{kLabelSize}, theme.text, t);
  if (!hint.empty()) (void)dialog_text_ui(column, hint, ui_core::FontId{kHintSize}, theme.text_muted, t);
  inner.allocate_rect(column.used_rect());
}

namespace {
// A 1-wide rule on a pixel row's centre, so it stays one pixel sharp.
void paint_rule(const ui_core::Region& region, ui_core::Rect strip, Color color) {
  paint_hline(region.painter(), strip.min.x, strip.max.x, std::floor(strip.center().y) + 0.5f, Stroke{1.0f, color});
}
}  // namespace

namespace settings_row_detail {

// Fixes the row's height before the control is drawn, from the label wrapped at 48% of the width
// but at least 120: 400 gives 192, 200 gives 120. The layout runs from the right, so the control
// drawn next takes the right edge and the label gets what is left.
SideBySide begin_side_by_side(ui_core::Region& region, const SettingsRow& row) {
  const float wr = std::max(region.available_rect().width(), 120.0f);
  const float lw = std::max(0.48f * wr, 120.0f);
  const float hl = settings_row_label_height(region.context(), row, lw);
  const float hr = std::max({hl, region.interact_height(), 28.0f});
  const ui_core::Rect rect = region.allocate({wr, hr});
  return SideBySide{region.child(ui_core::Layout::right_to_left(ui_core::Align::center), rect)};
}

void end_side_by_side(SideBySide& s, const SettingsRow& row, const Theme& theme) {
  // 12 between control and label, the automatic item spacing included, to 1/32 point.
  const float gap = std::round(std::max(12.0f - s.row.spacing().x, 0.0f) * 32.0f) / 32.0f;
  if (gap > 0.0f) (void)s.row.allocate({gap, 0.0f});
  // The label wraps at the width the control left over, while the row's height came from the width
  // assumed at the start. A control should therefore leave that much free, or the label may need
  // more lines than were allowed for.
  settings_row_ui(s.row, theme, row.icon, row.label, row.hint, std::max(s.row.available_rect().width(), 60.0f));
}

// Label block, then a gap of 8, then a strip at least 32 high for the control. Item spacing is set
// to 0 so that the gap is exactly 8.
Stacked begin_stacked(ui_core::Region& region, const SettingsRow& row, const Theme& theme) {
  ui_core::Region scope = region.child(ui_core::Layout::top_down());
  scope.set_spacing({scope.spacing().x, 0.0f});
  settings_row_ui(scope, theme, row.icon, row.label, row.hint, scope.available_rect().width());
  (void)scope.allocate({0.0f, 8.0f});
  const float h = std::max(scope.interact_height(), 32.0f);
  const ui_core::Rect strip = scope.allocate({scope.available_rect().width(), h});
  ui_core::Region strip_region = scope.child(ui_core::Layout::right_to_left(ui_core::Align::center), strip);
  return Stacked{std::move(scope), std::move(strip_region)};
}

// The scope is a child region, so its room is handed to the parent here; call this once the
// control is drawn, or what follows isn't placed below it.
void end_stacked(ui_core::Region& region, Stacked& s) { region.allocate_rect(s.scope.used_rect()); }

}  // namespace settings_row_detail

// Label at the left edge, value at the right, both laid out without a wrap width. The row grows
// past its usual 26 or 30 when either text is taller, and each text is centred by its own height.
void labeled_field_ui(ui_core::Region& region, std::string_view label, std::string_view value, bool monospace,
                      bool divider) {
  const Theme& theme = theme_for_ui(region);
  ui_core::Context& ctx = region.context();
  const float h = theme.comfortable ? 30.0f : 26.0f;
  region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& column) {
    column.set_spacing({column.spacing().x, 0.0f});
    const auto l = ctx.layout_text(label, ui_core::FontId{12.5f});
    const auto v = ctx.layout_text(
        value, ui_core::FontId{12.5f, monospace ? ui_core::FontFamily::monospace : ui_core::FontFamily::proportional});
    const float row_h = std::max({h, l->size.y, v->size.y});
    const ui_core::Rect row = column.allocate({column.available_rect().width(), row_h});
    if (widget_visible(column, row)) {
      Painter p = column.painter();
      const float cy = row.center().y;
      p.text({row.min.x, cy - l->size.y * 0.5f}, l, theme.text_muted);
      // A readout's value may change with every frame: its own draw command.
      p.own_command().text({row.max.x - v->size.x, cy - v->size.y * 0.5f}, v, theme.text);
    }
    if (divider) {
      const ui_core::Rect strip = column.allocate({column.available_rect().width(), 1.0f});
      if (widget_visible(column, strip)) paint_rule(column, strip, theme.border.multiplied(0.75f));
    }
  });
}

void separator_ui(ui_core::Region& region) {
  const Theme& theme = theme_for_ui(region);
  const ui_core::Rect strip = region.allocate({region.available_rect().width(), 1.0f});
  if (widget_visible(region, strip)) paint_rule(region, strip, theme.border.multiplied(0.55f));
}

// The items follow the order of kLanguages, so a chosen index maps straight back to a language. If
// the current one isn't in that list, the first item is shown as selected.
ui_core::Response language_settings_row(ui_core::Region& region, std::string_view id_salt) {
  ui_core::Context& ctx = region.context();
  const Language current = active_language(ctx);
  std::array<SelectItem, kLanguageCount> items{};
  std::size_t selected = 0;
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    items[i].label = language_native_name(kLanguages[i]);
    if (kLanguages[i] == current) selected = i;
  }
  const SettingsRow row{IconId{196}, kit_text(current, "language.label"), {}};
  // Side by side the select leaves the label the width it was measured at.
  const float w = region.available_rect().width();
  const bool beside = w >= row.stack_below();
  // What remains after the label's share and the gap of 12, matching the side by side layout: a
  // width of 600 gives 600 - 288 - 12 = 300, and 400 gives 196.
  const float beside_room = w - std::max(0.48f * std::max(w, 120.0f), 120.0f) - 12.0f;
  return row.show(region, [&](ui_core::Region& area) {
    // The choice's identity comes from the salt alone, wherever the row stands.
    ui_core::Region owner = area.child(area.layout(), std::nullopt, ui_core::Id::global(id_salt));
    Select select;
    select.id_salt = id_salt;
    select.size = ControlSize::Medium;
    float width = std::min(owner.available_rect().width(), 300.0f);
    if (beside) width = std::min(width, beside_room);
    select = select_field_width(select, width);
    std::size_t chosen = selected;
    const ui_core::Response r = select_ui(select, owner, chosen, items);
    area.allocate_rect(owner.used_rect());
    // Stored only on a real change, as storing also writes the saved choice and asks for a
    // repaint. The label above was fetched in the old language and follows on the next frame.
    if (r.changed && chosen < kLanguageCount) set_language(ctx, kLanguages[chosen]);
    return r;
  });
}

}  // namespace velt_kit

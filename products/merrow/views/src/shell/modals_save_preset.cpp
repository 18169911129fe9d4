/*
 * Builds the body of the dialog that stores the current correction as a named preset: a name
 * field, then Save and Close. Enter in the field and the Save button lead to the same end, where
 * the dialog's flag is cleared and one action is queued with the trimmed name and the project's
 * knobs.
 */
#include <string>

#include "merrow-views/shell/correction_knobs.hpp"
#include "merrow-views/shell/modal_bodies.hpp"
#include "modal_parts.hpp"
#include "ui-core/text_edit.hpp"
#include "velt-kit/desktop/shortcuts_dialog.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace merrow_views {

namespace {

// The name field: 28 tall (as the export dialog's selects), radius 6, its text at 13 inset 8;
// the focused frame 1.5 wide in the accent.
constexpr float kFieldHeight = 28.0f;
constexpr std::uint8_t kFieldRadius = 6;
constexpr float kFieldInset = 8.0f;
constexpr float kFieldFont = 13.0f;
constexpr float kFocusedStroke = 1.5f;

// The name field: a framed single-line editor over the available width, 28 points high.
// True when Enter was pressed in it this frame.
bool name_field(ui_core::Region& region, std::string& text, std::string_view hint) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const ui_core::Rect rect = region.allocate({region.available_rect().width(), kFieldHeight});
  const ui_core::Id id = ui_core::Id::global("merrow-save-preset-name");
  // Asked before the editor runs, while the return value asks again afterwards, so a focus change
  // made in the editor counts for Enter before it shows in the frame.
  const bool focused = ctx.has_focus(id);
  ui_core::Painter p = region.painter();
  p.rect_filled(rect, ui_core::Radii::same(kFieldRadius), theme.surface);
  p.rect_stroke(rect, ui_core::Radii::same(kFieldRadius), ui_core::Stroke{focused ? kFocusedStroke : 1.0f, focused ? theme.accent : theme.border},
                ui_core::StrokeKind::inside);
  // Inset at the left and right only: a field 364 wide leaves 348 for the text, at full height.
  const ui_core::Rect text_rect{{rect.min.x + kFieldInset, rect.min.y}, {rect.max.x - kFieldInset, rect.max.y}};
  ui_core::TextEditOptions options;
  options.font = ui_core::FontId{kFieldFont};
  options.hint = hint;
  options.text_color = theme.text;
  options.hint_color = theme.text_muted;
  options.selection_color = velt_kit::lerp_color(theme.surface, theme.accent, 0.35f);
  options.enabled = region.enabled();
  ui_core::text_edit(ctx, p, text_rect, id, text, options);
  // The focus test comes first, so that Enter is consumed only when this field has the focus and
  // is otherwise left for others.
  return ctx.has_focus(id) && ctx.consume_enter();
}

}  // namespace

std::string_view trimmed_preset_name(std::string_view text) noexcept { return velt_kit::trim_query(text); }

void show_save_preset_modal_body(ui_core::Region& region, ui_core::Vec2 spacing, ViewState& state,
                                 const velt_kit::Catalog& texts, const ViewContext& view,
                                 std::vector<merrow::AppAction>& actions) {
  region.set_spacing({spacing.x, kModalBodyGap});
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  velt_kit::dialog_text_ui(region, velt_kit::catalog_text(texts, "preset.name_label"), ui_core::FontId{kModalCaptionFont},
                           theme.text_muted);
  const bool enter = name_field(region, state.preset_name_input, velt_kit::catalog_text(texts, "preset.default_name"));
  // Trimmed after the editor has run, so this pass's typing counts. The view points into
  // preset_name_input, which must not change until the action has copied the name.
  const std::string_view name = trimmed_preset_name(state.preset_name_input);
  // The project test also guards the dereference where the action is built.
  const bool can_save = !name.empty() && view.project.project != nullptr;
  // Enter on a blank name is consumed by the field but saves nothing, and the dialog stays open.
  bool save = can_save && enter;
  velt_kit::dialog_separator_ui(region, theme);
  region.horizontal([&](ui_core::Region& row) {
    row.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& cell) {
      if (!can_save) cell.disable();
      velt_kit::Button button = velt_kit::button_primary(velt_kit::catalog_text(texts, "file.save"));
      button.size = velt_kit::ControlSize::Medium;
      button.leading_icon = velt_kit::IconId{65};
      if (velt_kit::button_ui(button, cell).clicked) save = can_save;
    });
    velt_kit::Button close = velt_kit::button_ghost(velt_kit::catalog_text(texts, "action.close"));
    close.size = velt_kit::ControlSize::Medium;
    if (velt_kit::button_ui(close, row).clicked) state.save_preset_open = false;
  });
  if (save) {
    state.save_preset_open = false;
    // The name is copied and the knobs are taken now, so later edits to the field or the project
    // do not alter the queued preset.
    actions.emplace_back(
        merrow::AppAction::SaveCustomPreset{std::string(name), knobs_from_project(*view.project.project)});
  }
}

}  // namespace merrow_views

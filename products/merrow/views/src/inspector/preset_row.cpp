// The global preset row (preset button, save, delete, reset) and the preset menu it opens.
#include <algorithm>

#include "merrow-views/inspector/page.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/menu_behaviour.hpp"
#include "velt-studio-kit/enabled_buttons.hpp"
#include "velt-studio-kit/menu_row_outcome.hpp"

namespace merrow_views {

namespace {

constexpr velt_kit::IconId kPresetIcon = 100;
constexpr velt_kit::IconId kChevronIcon = 5;
constexpr velt_kit::IconId kSaveIcon = 65;
constexpr velt_kit::IconId kDeleteIcon = 81;
constexpr velt_kit::IconId kPresetResetIcon = 93;
constexpr velt_kit::IconId kCustomIcon = 218;
// The values the reset button compares against to decide whether there is anything to reset. The
// click itself applies factory preset 0, so a change to that preset needs a matching change here.
constexpr CorrectionKnobs kCleanKnobs{0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};

// The preset button: 28 tall with radius 6, the preset icon (13) centred 14 from the left, the
// chevron (11) 13 from the right, the name at 12.5 from 26 with 52 kept for both icons.
constexpr float kButtonHeight = 28.0f;
constexpr std::uint8_t kButtonRadius = 6;
constexpr float kPresetIconCentre = 14.0f, kPresetIconSize = 13.0f;
constexpr float kChevronCentre = 13.0f, kChevronSize = 11.0f;
// The name's room does not fall below 24. At the row's minimum width of 116 it is 116 - 52 = 64,
// so the floor acts only on buttons narrower than 76.
constexpr float kNameLeft = 26.0f, kIconsRoom = 52.0f, kMinNameRoom = 24.0f;
constexpr float kNameFont = 12.5f;
constexpr float kPresetRowGap = 4.0f;
// The menu: 226 wide; the custom group's caption at 10.5 with margins 8 across and 3 down.
constexpr float kMenuWidth = 226.0f;
constexpr float kGroupFont = 10.5f;
// The first value is both side margins together and widens the allocated caption; the second is
// one side and offsets the text. Keep the first at twice the second, here and in the vertical pair
// below, or the caption sits off centre.
constexpr float kGroupMargins = 16.0f, kGroupMarginX = 8.0f;
constexpr float kGroupMarginsY = 6.0f, kGroupMarginY = 3.0f;

std::string_view preset_text(const ViewContext& view, std::string_view key) {
  return merrow::app_text(view.language, key);
}

velt_kit::IconButton icon_button(std::string_view tip, velt_kit::IconId icon) {
  velt_kit::IconButton b;
  b.label = tip;
  b.icon = icon;
  b.kind = velt_kit::button_kind_from_byte(5);
  b.size = velt_kit::ControlSize::Medium;
  return b;
}

// A square of the given side around a point: side 13 around x = 14 runs from 7.5 to 20.5.
ui_core::Rect centred_box(ui_core::Vec2 centre, float side) {
  return ui_core::Rect{{centre.x - side * 0.5f, centre.y - side * 0.5f},
                       {centre.x + side * 0.5f, centre.y + side * 0.5f}};
}

// Paints over the space global_preset_row has already allocated, in the order fill, border, icons,
// name. It only reads the response; clicks are handled by the caller.
void paint_preset_button(ui_core::Region& row, const ui_core::Response& r,
                         const PresetRowInputs& in, const velt_kit::Theme& theme) {
  ui_core::Painter p = row.painter();
  const bool dark = theme.dark;
  ui_core::Color fill =
      dark ? ui_core::Color::opaque(0x11, 0x14, 0x1B) : ui_core::Color::opaque(0xF3, 0xF6, 0xFA);
  // Held is tested before hovered, because a pressed button is usually under the pointer as well
  // and should show the pressed fill. The border looks at hover alone.
  if (r.held)
    fill =
        dark ? ui_core::Color::opaque(0x1C, 0x20, 0x2A) : ui_core::Color::opaque(0xE4, 0xE9, 0xF0);
  else if (r.hovered)
    fill =
        dark ? ui_core::Color::opaque(0x18, 0x1C, 0x25) : ui_core::Color::opaque(0xEC, 0xF0, 0xF6);
  const ui_core::Color border = r.hovered ? theme.accent.multiplied(0.65f) : theme.border;
  const ui_core::Rect rect = r.rect;
  p.rect_filled(rect, ui_core::Radii::same(kButtonRadius), fill);
  p.rect_stroke(rect, ui_core::Radii::same(kButtonRadius), ui_core::Stroke{1.0f, border}, ui_core::StrokeKind::inside);
  const float c = rect.center().y;
  velt_kit::paint_icon(kPresetIcon, p, centred_box({rect.min.x + kPresetIconCentre, c}, kPresetIconSize),
                       in.modified ? theme.accent : theme.accent_strong);
  velt_kit::paint_icon(kChevronIcon, p, centred_box({rect.max.x - kChevronCentre, c}, kChevronSize), theme.text_muted);
  // A button 236 wide gives the name 184, from 26 to 210, which ends before the chevron's box at
  // 217.5. Longer names are elided to fit.
  const float room = std::max(rect.width() - kIconsRoom, kMinNameRoom);
  const velt_kit::ElidedText name =
      velt_kit::layout_elided(row.context(), in.displayed_name, ui_core::FontId{kNameFont}, room);
  velt_kit::paint_laid_out_text(p, name.text, {rect.min.x + kNameLeft, c - name.text->size.y * 0.5f}, theme.text);
}

// Fills the popup with the factory presets, then the custom ones if there are any, then the save
// row. A click only appends an action; neither the state nor the project is changed here.
void global_preset_menu(ui_core::Region& rows, const ViewContext& view, const ViewState& state,
                        const PresetRowInputs& in, ui_core::Id popup, Actions& actions) {
  // The same rule as in active_preset: an index in range is taken as it is, otherwise the current
  // values decide. If they fit no factory preset, chosen is empty and equals no index, so no
  // factory row is checked.
  const std::optional<std::size_t> chosen = state.factory_preset < merrow::kFactoryPresetCount
                                                ? std::optional<std::size_t>(state.factory_preset)
                                                : factory_preset_matching(in.current);
  for (std::size_t i = 0; i < merrow::kFactoryPresetCount; ++i) {
    velt_kit::MenuItem item = velt_kit::menu_item(preset_text(view, kFactoryPresetKeys[i]));
    item.icon = kPresetIcon;
    // A selected custom preset unchecks the factory rows even when factory_preset is still in
    // range, and modified values uncheck them too.
    item.checked = !state.selected_preset && chosen == i && !in.modified;
    if (velt_studio_kit::menu_row_item_clicked(rows, item, popup))
      actions.emplace_back(merrow::AppAction::ApplyPreset{static_cast<std::uint8_t>(i)});
  }
  // Separator and caption belong to the custom group, so an empty list leaves neither of them
  // behind.
  if (!view.custom_presets.empty()) {
    velt_kit::menu_separator(rows);
    const velt_kit::Theme theme = velt_kit::theme_for_ui(rows);
    const velt_kit::TextLayout label = velt_kit::layout_single_line(
        rows.context(), preset_text(view, "preset.custom_group"), ui_core::FontId{kGroupFont});
    const ui_core::Rect r =
        rows.allocate({label->size.x + kGroupMargins, label->size.y + kGroupMarginsY});
    velt_kit::paint_laid_out_text(rows.painter(), label,
                                  r.min + ui_core::Vec2{kGroupMarginX, kGroupMarginY},
                                  theme.text_muted);
    for (const merrow::CustomPreset& preset : view.custom_presets) {
      velt_kit::MenuItem item = velt_kit::menu_item(preset.name);
      item.icon = kCustomIcon;
      // Custom presets are told apart by name, as in active_preset, so two entries of one name
      // would both be checked.
      item.checked = state.selected_preset && *state.selected_preset == preset.name && !in.modified;
      // The action carries the values along with the name, so applying it does not depend on
      // looking the preset up again.
      if (velt_studio_kit::menu_row_item_clicked(rows, item, popup))
        actions.emplace_back(merrow::AppAction::ApplyCustomPreset{preset.name, preset.values});
    }
  }
  velt_kit::menu_separator(rows);
  velt_kit::MenuItem save = velt_kit::menu_item(preset_text(view, "preset.save_custom"));
  save.icon = kSaveIcon;
  if (velt_studio_kit::menu_row_item_clicked(rows, save, popup)) actions.emplace_back(merrow::AppAction::OpenSavePresetModal{});
}

}  // namespace

// Places the controls from left to right: preset button, save, delete for a custom preset, reset.
// The caller works out in.width so that the buttons fit beside it; a further button needs more
// room reserved there.
void global_preset_row(ui_core::Region& region, const ViewContext& view, const ViewState& state,
                       const PresetRowInputs& in, Actions& actions) {
  region.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& row) {
    row.set_spacing({kPresetRowGap, 0.0f});
    const velt_kit::Theme theme = velt_kit::theme_for_ui(row);
    // One global id ties the parts together: the button's id is derived from it, and the menu
    // rows, the outcome call and the popup all receive it. They must keep using the same one, or a
    // click and the menu would refer to different popups.
    const ui_core::Id popup = ui_core::Id::global(kPresetMenuId);
    const ui_core::Response button =
        row.allocate_response({in.width, kButtonHeight}, popup.child("button"), ui_core::Sense::clicks());
    // The button is painted by hand, so its role and name are given to the context explicitly.
    row.context().describe(button.id, ui_core::Role::button, in.displayed_name);
    paint_preset_button(row, button, in, theme);
    (void)velt_studio_kit::menu_row_outcome(row, button, popup);
    (void)velt_studio_kit::menu_row_popup(
        row, button, popup, velt_studio_kit::MenuPopupShape{kMenuWidth, 1e6f},
        [&](ui_core::Region& rows) { global_preset_menu(rows, view, state, in, popup, actions); });

    if (velt_kit::icon_button_ui(icon_button(preset_text(view, "preset.save_custom"), kSaveIcon),
                                 row)
            .clicked)
      actions.emplace_back(merrow::AppAction::OpenSavePresetModal{});
    // The null test comes first and guards both the drawing and the name read below. Without a
    // custom preset the button takes no space, and reset follows save directly.
    if (in.active_custom != nullptr &&
        velt_kit::icon_button_ui(
            icon_button(preset_text(view, "preset.delete_custom"), kDeleteIcon), row)
            .clicked)
      actions.emplace_back(merrow::AppAction::DeleteCustomPreset{in.active_custom->name});
    // Uses the same tolerances as the preset match, so values within them of the clean set leave
    // reset disabled.
    const bool can_reset = !knobs_match(in.current, kCleanKnobs);
    if (velt_studio_kit::enabled_icon_button(
            row, can_reset, icon_button(preset_text(view, "preset.reset_clean"), kPresetResetIcon))
            .clicked &&
        can_reset)
      actions.emplace_back(merrow::AppAction::ApplyPreset{0});
  });
}

}  // namespace merrow_views

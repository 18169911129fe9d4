/*
 * Builds the body of the export dialog: rows for scope, encoding and sample rate, a dither switch,
 * and the buttons that export or close. Each row shows the choice matching the stored value and
 * hands back a value only when the user picks one, which the body then writes to the view state.
 * The export is queued as an action built without any settings; the choices stay in the view
 * state.
 */
#include <algorithm>

#include "merrow-views/shell/modal_bodies.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "velt-studio-kit/enabled_buttons.hpp"

namespace merrow_views {

namespace {

// The selects' narrowest widths: the encoding's and the scope's names are longer than the rates.
constexpr float kEncodingSelectWidth = 240.0f, kRateSelectWidth = 156.0f;
constexpr float kSelectHeight = 28.0f;  // the row's height, so the caption cell sits on the select's middle

// Labels in the order of kExportEncodings, so that an index picked in the select can be used on
// the choices directly.
constexpr std::array<velt_kit::SelectItem, kExportEncodings.size()> kEncodingItems = [] {
  std::array<velt_kit::SelectItem, kExportEncodings.size()> items{};
  for (std::size_t i = 0; i < items.size(); ++i) items[i].label = kExportEncodings[i].label;
  return items;
}();
constexpr std::array<velt_kit::SelectItem, kExportRates.size()> kRateItems = [] {
  std::array<velt_kit::SelectItem, kExportRates.size()> items{};
  for (std::size_t i = 0; i < items.size(); ++i) items[i].label = kExportRates[i].label;
  return items;
}();

// A caption cell and a select; the picked entry's value, when the user picked one.
std::optional<std::uint32_t> export_choice_row(ui_core::Region& region, std::string_view label,
                                               std::string_view id,
                                               std::span<const ExportChoice> choices,
                                               std::span<const velt_kit::SelectItem> items,
                                               std::uint32_t stored, float min_width,
                                               float label_width) {
  std::optional<std::uint32_t> picked;
  // The height is changed on the caller's region, so it has to be put back for whatever is laid
  // out there next.
  const float kept_height = region.interact_height();
  region.set_interact_height(kSelectHeight);
  region.horizontal([&](ui_core::Region& row) {
    velt_studio_kit::label_cell(
        row, {label_width, kExportCaptionHeight},
        velt_studio_kit::CellLabel{label, kModalCaptionFont, velt_kit::theme_for_ui(row).text_muted});
    // An unlisted stored value shows as the first entry but is not overwritten: nothing is
    // returned until the user changes the select.
    std::size_t index = export_choice_index(choices, stored);
    velt_kit::Select select;
    select.id_salt = id;
    // Fills what the caption cell left of the row, but asks for no less than min_width even where
    // the row is narrower.
    select = velt_kit::select_field_width(select, std::max(min_width, row.available_rect().width()));
    select = velt_kit::select_popup_width(select, std::max(min_width, row.available_rect().width()));
    const ui_core::Response r = velt_kit::select_ui(select, row, index, items);
    if (r.changed && index < choices.size()) picked = choices[index].value;
  });
  region.set_interact_height(kept_height);
  return picked;
}

}  // namespace

float export_caption_width(ui_core::Context& ctx, std::span<const std::string_view> captions) {
  // Starting from the minimum gives short captions and an empty list the same column. The cap is
  // applied last, so it wins over a long caption.
  float width = kExportCaptionMinWidth;
  for (const std::string_view c : captions)
    width = std::max(width, ctx.layout_text(c, ui_core::FontId{kModalCaptionFont})->size.x + kExportCaptionPad);
  return std::min(width, kExportCaptionMaxWidth);
}

std::size_t export_choice_index(std::span<const ExportChoice> choices, std::uint32_t value) noexcept {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].value == value) return i;
  // The same result as a match on the first entry, so callers cannot tell an unlisted value from
  // it. With no choices at all, 0 is not a valid index.
  return 0;
}

void show_export_modal_body(ui_core::Region& region, ui_core::Vec2 spacing, ViewState& state,
                            const velt_kit::Catalog& texts, const ViewContext& view,
                            std::vector<merrow::AppAction>& actions) {
  region.set_spacing({spacing.x, kModalBodyGap});
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);

  const std::string_view scope_label = velt_kit::catalog_text(texts, "export.scope");
  const std::string_view format_label = velt_kit::catalog_text(texts, "export.format");
  const std::string_view rate_label = velt_kit::catalog_text(texts, "export.rate");
  const std::array<std::string_view, 3> captions{scope_label, format_label, rate_label};
  // One width for all three rows, so that the selects line up whatever the language.
  const float label_width = export_caption_width(region.context(), captions);
  // Built per call, unlike the encoding and rate items, because the scope labels are catalogue
  // keys that have to be translated.
  std::array<velt_kit::SelectItem, kExportScopes.size()> scope_items{};
  for (std::size_t i = 0; i < scope_items.size(); ++i)
    scope_items[i].label = velt_kit::catalog_text(texts, kExportScopes[i].label);
  if (const auto scope = export_choice_row(region, scope_label, "pitch-modal-export-scope", kExportScopes,
                                           scope_items, state.export_scope, kEncodingSelectWidth, label_width)) {
    // Scope and encoding are narrowed to a byte, so the values in their choice tables have to stay
    // within 0 to 255.
    state.export_scope = static_cast<std::uint8_t>(*scope);
  }
  if (const auto encoding = export_choice_row(
          region, format_label, "pitch-modal-export-encoding", kExportEncodings, kEncodingItems,
          state.export_encoding, kEncodingSelectWidth, label_width)) {
    state.export_encoding = static_cast<std::uint8_t>(*encoding);
    // Choosing another encoding later does not turn dither back on; the user has to set it again.
    if (state.export_encoding == kFloatEncoding) state.dither = false;
  }
  if (const auto rate =
          export_choice_row(region, rate_label, "pitch-modal-export-rate", kExportRates, kRateItems,
                            state.export_sample_rate, kRateSelectWidth, label_width)) {
    state.export_sample_rate = *rate;
  }
  region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& row) {
    // Read after the encoding row, so a pick made in this pass already disables the switch.
    if (state.export_encoding == kFloatEncoding) row.disable();
    velt_kit::Toggle dither;
    dither.label = velt_kit::catalog_text(texts, "export.dither");
    dither.value = &state.dither;
    velt_kit::toggle_ui(dither, row);
  });
  velt_kit::dialog_separator_ui(region, theme);
  region.horizontal([&](ui_core::Region& row) {
    bool start = false;
    row.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& cell) {
      // Outside Ready the button is disabled, which keeps an export from being started; Close
      // stays usable.
      if (view.status != merrow::AppStatus::Ready) cell.disable();
      velt_kit::Button button = velt_kit::button_primary(velt_kit::catalog_text(texts, "file.export_audio"));
      button.size = velt_kit::ControlSize::Medium;
      button.leading_icon = velt_kit::IconId{61};
      start = velt_kit::button_ui(button, cell).clicked;
    });
    velt_kit::Button close = velt_kit::button_ghost(velt_kit::catalog_text(texts, "action.close"));
    close.size = velt_kit::ControlSize::Medium;
    if (velt_kit::button_ui(close, row).clicked) state.export_open = false;
    if (start) {
      state.export_open = false;
      actions.emplace_back(merrow::AppAction::ExportAudio{});
    }
  });
}

}  // namespace merrow_views

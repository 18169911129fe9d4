#include <algorithm>

#include "merrow-views/shell/modal_bodies.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "modal_parts.hpp"

namespace merrow_views {

namespace {

using ui_core::Region;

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

// A label cell and a select; the picked entry's value, when the user picked one.
std::optional<std::uint32_t> choice_row(Region& region, std::string_view label, std::string_view id,
                                        std::span<const ExportChoice> choices,
                                        std::span<const velt_kit::SelectItem> items, std::uint32_t stored,
                                        float min_width, float label_width) {
  std::optional<std::uint32_t> picked;
  region.horizontal([&](Region& row) {
    // As tall as the select beside it, so the label sits on the select's middle.
    modal_label_cell(row, label, {label_width, 28.0f});
    std::size_t index = export_choice_index(choices, stored);
    velt_kit::Select select;
    select.id_salt = id;
    select = velt_kit::select_field_width(select, std::max(min_width, row.available_rect().width()));
    select = velt_kit::select_popup_width(select, std::max(min_width, row.available_rect().width()));
    const ui_core::Response r = velt_kit::select_ui(select, row, index, items);
    if (r.changed && index < choices.size()) picked = choices[index].value;
  });
  return picked;
}

}  // namespace

std::size_t export_choice_index(std::span<const ExportChoice> choices, std::uint32_t value) noexcept {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].value == value) return i;
  return 0;
}

void show_export_modal_body(Region& region, ui_core::Vec2 spacing, ViewState& state, const velt_kit::Catalog& texts,
                            const ViewContext& view, std::vector<merrow::AppAction>& actions) {
  region.set_spacing({spacing.x, 10.0f});
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);

  // One label column for both rows, as wide as the longer label (some languages need more
  // than the usual 96 points), at most 170.
  const std::string_view format_label = velt_kit::catalog_text(texts, "export.format");
  const std::string_view rate_label = velt_kit::catalog_text(texts, "export.rate");
  float label_width = 96.0f;
  for (const std::string_view l : {format_label, rate_label})
    label_width = std::max(label_width, region.context().layout_text(l, ui_core::FontId{12.0f})->size.x + 10.0f);
  label_width = std::min(label_width, 170.0f);
  if (const auto encoding = choice_row(region, format_label, "pitch-modal-export-encoding", kExportEncodings,
                                       kEncodingItems, state.export_encoding, 240.0f, label_width)) {
    state.export_encoding = static_cast<std::uint8_t>(*encoding);
    if (state.export_encoding == kFloatEncoding) state.dither = false;
  }
  if (const auto rate = choice_row(region, rate_label, "pitch-modal-export-rate", kExportRates, kRateItems,
                                   state.export_sample_rate, 156.0f, label_width)) {
    state.export_sample_rate = *rate;
  }
  region.scope(ui_core::Layout::top_down(), [&](Region& row) {
    if (state.export_encoding == kFloatEncoding) row.disable();
    velt_kit::Toggle dither;
    dither.label = velt_kit::catalog_text(texts, "export.dither");
    dither.value = &state.dither;
    velt_kit::toggle_ui(dither, row);
  });
  velt_kit::dialog_separator_ui(region, theme);
  region.horizontal([&](Region& row) {
    bool start = false;
    row.scope(ui_core::Layout::left_to_right(), [&](Region& cell) {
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
      state.export_scope = 1;
      actions.emplace_back(merrow::AppAction::ExportAudio{});
    }
  });
}

}  // namespace merrow_views

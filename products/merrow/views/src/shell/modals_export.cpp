#include <algorithm>

#include "merrow-views/shell/modal_bodies.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/fields.hpp"

namespace merrow_views {

namespace {

// The selects' narrowest widths: the encoding's names are longer than the rates.
constexpr float kEncodingSelectWidth = 240.0f, kRateSelectWidth = 156.0f;
constexpr float kCaptionElideMargin = 4.0f;  // kept free at the caption cell's right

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

// A caption cell and a select; the picked entry's value, when the user picked one.
std::optional<std::uint32_t> export_choice_row(Region& region, std::string_view label,
                                               std::string_view id,
                                               std::span<const ExportChoice> choices,
                                               std::span<const velt_kit::SelectItem> items,
                                               std::uint32_t stored, float min_width,
                                               float label_width) {
  std::optional<std::uint32_t> picked;
  region.horizontal([&](Region& row) {
    export_caption_cell(row, label, {label_width, kExportCaptionHeight});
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

float export_caption_width(ui_core::Context& ctx, std::span<const std::string_view> captions) {
  float width = kExportCaptionMinWidth;
  for (const std::string_view c : captions)
    width = std::max(width, ctx.layout_text(c, ui_core::FontId{kModalCaptionFont})->size.x + kExportCaptionPad);
  return std::min(width, kExportCaptionMaxWidth);
}

ui_core::Rect export_caption_cell(Region& region, std::string_view caption, ui_core::Vec2 size) {
  const ui_core::Rect cell = region.allocate(size);
  ui_core::Context& ctx = region.context();
  const velt_kit::ElidedText laid = velt_kit::layout_elided(ctx, caption, ui_core::FontId{kModalCaptionFont}, cell.width() - kCaptionElideMargin);
  const float top = cell.min.y + (cell.height() - laid.text->size.y) * 0.5f;
  region.painter().with_clip(cell).text({cell.min.x, top}, laid.text, velt_kit::theme_for_ui(region).text_muted);
  if (laid.elided) {
    const ui_core::Id id = region.id().child("label", static_cast<std::int64_t>(cell.min.y));
    ui_core::hover_text(ctx, region.interact(cell, id, ui_core::Sense::hover()), caption);
  }
  return cell;
}

std::size_t export_choice_index(std::span<const ExportChoice> choices, std::uint32_t value) noexcept {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].value == value) return i;
  return 0;
}

void show_export_modal_body(Region& region, ui_core::Vec2 spacing, ViewState& state, const velt_kit::Catalog& texts,
                            const ViewContext& view, std::vector<merrow::AppAction>& actions) {
  region.set_spacing({spacing.x, kModalBodyGap});
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);

  const std::string_view format_label = velt_kit::catalog_text(texts, "export.format");
  const std::string_view rate_label = velt_kit::catalog_text(texts, "export.rate");
  const std::array<std::string_view, 2> captions{format_label, rate_label};
  const float label_width = export_caption_width(region.context(), captions);
  if (const auto encoding = export_choice_row(
          region, format_label, "pitch-modal-export-encoding", kExportEncodings, kEncodingItems,
          state.export_encoding, kEncodingSelectWidth, label_width)) {
    state.export_encoding = static_cast<std::uint8_t>(*encoding);
    if (state.export_encoding == kFloatEncoding) state.dither = false;
  }
  if (const auto rate =
          export_choice_row(region, rate_label, "pitch-modal-export-rate", kExportRates, kRateItems,
                            state.export_sample_rate, kRateSelectWidth, label_width)) {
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

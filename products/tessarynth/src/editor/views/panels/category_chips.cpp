/*
 * Shows wrapping chips that filter by voice category and reports whether the filter changed. The
 * filter is one byte owned by the caller: values below kVoiceCategoryCount name a category, and
 * that count or anything above it means no filter, shown as "All". show_category_chips draws each
 * chip through show_chip and applies a press at once, with category_filter_after_press deciding
 * what a category press does.
 */
#include "tessarynth/editor/views/panels/category_chips.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tessarynth/editor/views/panels/palette.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/paint_text.hpp"

namespace tessarynth {
namespace {

struct LabelPair {
  std::string_view english;
  std::string_view chinese;
};

// The position is the category number, and "All" has to stay last because it is looked up at index
// kVoiceCategoryCount. A new category's label goes before it.
constexpr std::array<LabelPair, kVoiceCategoryCount + 1> kLabels{{
    {"Pop", "流行"},
    {"R&B", "R&B/说唱"},
    {"Rock", "摇滚/现场"},
    {"Voice", "播客"},
    {"Choir", "和声"},
    {"FX", "创意"},
    {"All", "全部"},
}};

constexpr float kCategoryChipHeight = 19.0f;
constexpr float kChipTextSize = 9.5f;
constexpr std::uint8_t kCategoryChipRadius = 9;  // about half the chip's height: a pill
// A chip is its label and 12, at least 28; the chips wrap 3 apart in at most four rows.
constexpr float kCategoryChipPadding = 12.0f, kMinChip = 28.0f, kCategoryChipGap = 3.0f, kMaxRows = 4.0f;

bool show_chip(ui_core::Region& region, std::uint8_t index, bool selected, const ChipPalette& palette, bool chinese) {
  ui_core::Context& ctx = region.context();
  const std::string_view label = voice_category_label(index, chinese);
  const velt_kit::TextLayout text = velt_kit::layout_single_line(ctx, label, ui_core::FontId{.size = kChipTextSize});
  const float width = category_chip_width(text->size.x);
  // The id comes from the category index, not the label or position, so a chip keeps its identity
  // when the language changes or the row wraps differently.
  const ui_core::Response r = region.allocate_response(
      {width, kCategoryChipHeight}, region.id().child("category-chip", index), ui_core::Sense::clicks());
  ctx.describe(r.id, ui_core::Role::button, label, {}, selected);
  // A chip outside the clip area skips painting only; by then it has taken its space and been
  // described, and its click is still returned.
  if (r.rect.intersect(region.clip_rect()).empty()) return r.clicked;
  ui_core::Painter p = region.painter();
  const ui_core::Radii radii = ui_core::Radii::same(kCategoryChipRadius);
  ui_core::Color label_colour = palette.text;
  if (selected) {
    p.rect_filled(r.rect, radii, kChipAccent.multiplied(palette.dark ? 0.28f : 0.18f));
    p.rect_stroke(r.rect, radii, ui_core::Stroke{1.0f, kChipAccent}, ui_core::StrokeKind::inside);
    label_colour = palette.dark ? ui_core::Color::opaque(255, 255, 255) : ensure_contrast(kChipAccent, palette.background);
  } else {
    p.rect_filled(r.rect, radii, r.hovered ? palette.hover_fill : palette.fill);
    p.rect_stroke(r.rect, radii, ui_core::Stroke{1.0f, palette.border.multiplied(0.8f)}, ui_core::StrokeKind::inside);
  }
  const ui_core::Vec2 at{r.rect.center().x - text->size.x * 0.5f, r.rect.center().y - text->size.y * 0.5f};
  velt_kit::paint_laid_out_text(p, text, at, label_colour);
  return r.clicked;
}

}  // namespace

std::string_view voice_category_label(std::uint8_t category, bool chinese) noexcept {
  // The min sends each out-of-range category to the "All" entry, so the lookup stays inside the
  // table.
  const LabelPair& pair = kLabels[std::min<std::size_t>(category, kVoiceCategoryCount)];
  return chinese ? pair.chinese : pair.english;
}

std::uint8_t category_filter_after_press(std::uint8_t filter, std::uint8_t pressed) noexcept {
  // Pressing the active chip clears the filter. With filter 2, pressing 2 gives
  // kVoiceCategoryCount, while pressing 4 gives 4.
  if (pressed >= kVoiceCategoryCount || pressed == filter) return kVoiceCategoryCount;
  return pressed;
}

float category_chip_width(float label_width) noexcept {
  // A label 10 wide gives 22 and is raised to 28; one 30 wide gives 42. A width that is not finite
  // also ends at 28.
  const float w = label_width + kCategoryChipPadding;
  return std::isfinite(w) ? std::max(w, kMinChip) : kMinChip;
}

ChipPalette chip_palette(const velt_kit::Theme& theme) noexcept {
  return {.fill = theme.surface_raised,
          .hover_fill = theme.control,
          .text = theme.text,
          .border = theme.border,
          .background = theme.surface,
          .dark = theme.dark};
}

bool show_category_chips(ui_core::Region& region, std::uint8_t& filter, const ChipPalette& palette, bool chinese) {
  const std::uint8_t before = filter;
  // A bounded box: the rows take only the height their chips need.
  const ui_core::Rect box{region.cursor(),
                          {region.available_rect().max.x, region.cursor().y + kMaxRows * kCategoryChipHeight}};
  ui_core::Region row = region.child(ui_core::Layout::wrapping(), box, region.id().child("category-chips"));
  row.set_spacing({kCategoryChipGap, kCategoryChipGap});
  // "All" is drawn first although its index is last. The >= marks it for any out-of-range filter,
  // matching the label lookup.
  if (show_chip(row, kVoiceCategoryCount, filter >= kVoiceCategoryCount, palette, chinese))
    filter = kVoiceCategoryCount;
  // The filter can change midway through a frame. Going from 1 to 3, chip 1 is already painted as
  // selected and chip 3 still paints unselected, so the new look is complete on the next frame.
  for (std::uint8_t i = 0; i < kVoiceCategoryCount; ++i)
    if (show_chip(row, i, filter == i, palette, chinese)) filter = category_filter_after_press(filter, i);
  // Claims only what the chips used, so whatever follows starts under the last row and not at the
  // foot of the four-row box.
  region.allocate_rect(row.used_rect());
  return filter != before;
}

}  // namespace tessarynth

/*
 * Draws a row of equally wide macro dials and a header that shows how many items of a chain are
 * active. The dial row changes no caller data: it returns the index and new 0..1 value of a
 * changed dial, and the caller is expected to pass the value back in later. During a drag the
 * position is kept in the toolkit's memory. The header measures its texts first, lets
 * chain_count_fit choose between the long and the short count and a title size, and then paints.
 */
#include "tessarynth/editor/views/rack/macro_dial_row.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-studio-kit/knob.hpp"
#include "velt-studio-kit/readable_colors.hpp"

namespace tessarynth {
namespace {

constexpr float kMacroLabelSize = 12.2f;
constexpr float kBadgeSize = 9.4f;
constexpr float kTitleSize = 15.0f;
constexpr float kCountSize = 11.0f;
constexpr float kMinTitleSize = 11.0f;  // the count header's title shrinks no further
// A dial's cell: an icon 13.5 in a 15 square, the label, the badge in a pill 17 tall (padded 6
// a side, radius 8), the knob; 2 between them. The knob's label is at least 54 wide.
constexpr float kMacroIconCell = 15.0f, kMacroIconHalf = 6.75f;
constexpr float kCellGapY = 2.0f;
constexpr float kMacroPillHeight = 17.0f, kMacroPillPadding = 12.0f;
constexpr std::uint8_t kMacroPillRadius = 8;
constexpr float kMacroKnobLabelInset = 4.0f, kMinKnobLabel = 54.0f;
// The studio kit's knob draws its face 2 below its top and its tick ring 2 inside its rim; the
// reference tick runs from 1.8 to 6 outside that ring, 1.8 wide.
constexpr float kKnobFaceDrop = 2.0f, kMacroRingInset = 2.0f;
constexpr float kMarkFrom = 1.8f, kMarkTo = 6.0f, kMacroMarkStroke = 1.8f;
// Cells share the row 62..118 wide; a row is the knob and 34 for its label and value; the
// knob itself 30..96 (46 when the caller's size is not finite), as the kit's knob allows.
constexpr float kMinCell = 62.0f, kMaxCell = 118.0f, kKnobTexts = 34.0f;
constexpr float kMinKnob = 30.0f, kMaxKnob = 96.0f, kFallbackKnob = 46.0f;
constexpr float kMaxHeaderGap = 4.0f;

ui_core::Rect macro_show_text(ui_core::Region& region, const velt_kit::TextLayout& text, ui_core::Color colour) {
  const ui_core::Rect r = region.allocate(text->size);
  velt_kit::paint_laid_out_text(region.painter(), text, r.min, colour);
  return r;
}

// The dial's colours in its cell: the three accent slots take the dial colour, made readable
// on the surface in a light theme. The scoped theme is kept per cell so that a steady frame
// builds none.
void scope_dial_theme(ui_core::Region& cell, ui_core::Color colour) {
  velt_kit::RegionTheme base = velt_kit::region_theme(cell);
  velt_kit::Theme theme = base.theme;
  // Accent slots are the part that differs from the surrounding theme, so the rest of the cell
  // still follows it.
  theme.accent = colour;
  theme.accent_strong = colour;
  theme.on_accent = colour;
  ui_core::Memory& memory = cell.context().memory();
  const ui_core::Id key = cell.id().child("scoped-theme");
  std::shared_ptr<const velt_kit::ScopedTheme> scoped =
      memory.get<std::shared_ptr<const velt_kit::ScopedTheme>>(key).value_or(nullptr);
  // A new theme object is built when none is stored yet or when the style or any theme value
  // differs, so a changed colour takes effect in the same frame.
  if (!scoped || scoped->style != base.style || !(scoped->theme == theme)) {
    scoped = std::make_shared<const velt_kit::ScopedTheme>(velt_kit::ScopedTheme{theme, base.style});
    memory.insert(key, scoped);
  }
  // The memory holds its own reference from the insert, so this one can be moved. The tag has to
  // be set before the knob is drawn for the knob to pick up the colours.
  cell.set_tag(velt_kit::kScopedThemeTag, std::move(scoped));
}

// Text 20 wide gives a pill 32 wide. The dial colour serves twice, faint as the fill and in full
// for the text, with a stronger fill in a dark theme.
void paint_badge(ui_core::Region& cell, std::string_view badge, ui_core::Color colour, const velt_kit::Theme& theme) {
  ui_core::Context& ctx = cell.context();
  const velt_kit::TextLayout text = velt_kit::layout_single_line(ctx, badge, ui_core::FontId{.size = kBadgeSize});
  const ui_core::Rect pill = cell.allocate({text->size.x + kMacroPillPadding, kMacroPillHeight});
  ui_core::Painter p = cell.painter();
  p.rect_filled(pill, ui_core::Radii::same(kMacroPillRadius), velt_kit::color_at_alpha(colour, theme.dark ? 40 : 28));
  velt_kit::paint_laid_out_text(p, text, {pill.center().x - text->size.x * 0.5f, pill.center().y - text->size.y * 0.5f},
                                colour);
}

// The reference position as a tick in the dial's colour over the knob's own tick ring (its
// centre and arc radius as the studio kit's knob lays itself out without a label).
void paint_mark(ui_core::Region& cell, ui_core::Rect knob, float diameter, float mark, ui_core::Color colour) {
  // For a diameter of 46 the centre lies 25 below the knob's top and the ring radius is 21, so the
  // tick runs from 22.8 to 27 out from the centre.
  const ui_core::Vec2 centre{knob.center().x, knob.min.y + diameter * 0.5f + kKnobFaceDrop};
  const float radius = diameter * 0.5f - kMacroRingInset;
  const float angle = velt_studio_kit::knob_angle(std::clamp(mark, 0.0f, 1.0f));
  const ui_core::Vec2 dir{std::cos(angle), std::sin(angle)};
  cell.painter().line({centre.x + (radius + kMarkFrom) * dir.x, centre.y + (radius + kMarkFrom) * dir.y},
                      {centre.x + (radius + kMarkTo) * dir.x, centre.y + (radius + kMarkTo) * dir.y},
                      ui_core::Stroke{kMacroMarkStroke, colour});
}

// Writes into the caller's buffer and returns a view of it, so the buffer must outlive the result.
// 42.4 gives "42 %" and a non-finite value gives "0 %".
std::string_view format_percent(std::span<char> out, float percent) {
  const auto r = fmt::format_to_n(out.data(), out.size(), "{:.0f} %", std::isfinite(percent) ? percent : 0.0f);
  // The formatter reports the length the full text would have had, which may exceed the buffer, so
  // it is limited to what was written.
  return {out.data(), std::min(out.size(), static_cast<std::size_t>(r.size))};
}

// `text` with "{active}" and "{total}" filled, cut to the buffer.
std::string_view fill_counts(std::span<char> out, std::string_view text, std::size_t active, std::size_t total) {
  // Counts the bytes written and stays within the buffer, so the subtraction in put cannot wrap.
  // With 3 and 8, "{active} of {total} active" becomes "3 of 8 active"; the result views the
  // caller's buffer.
  std::size_t n = 0;
  const auto put = [&](std::string_view s) {
    const std::size_t k = std::min(s.size(), out.size() - n);
    std::copy_n(s.data(), k, out.data() + n);
    n += k;
  };
  std::array<char, 24> number{};
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    // When no brace is left this copies the whole remainder, which is why the exit test comes
    // after it.
    put(text.substr(0, open));
    if (open == std::string_view::npos) break;
    text.remove_prefix(open);
    std::optional<std::size_t> value;
    // An unknown placeholder advances by its brace alone: the brace is printed as it stands and
    // the loop moves on, so it cannot stall.
    std::size_t skip = 1;
    if (text.starts_with("{active}")) {
      value = active;
      skip = 8;
    } else if (text.starts_with("{total}")) {
      value = total;
      skip = 7;
    }
    if (value) {
      const auto r = fmt::format_to_n(number.data(), number.size(), "{}", *value);
      put({number.data(), std::min(number.size(), static_cast<std::size_t>(r.size))});
    } else {
      put("{");
    }
    text.remove_prefix(skip);
  }
  return {out.data(), n};
}

}  // namespace

// Shares the width left after the gaps between dials. One dial in 400 gets the maximum of 118;
// when the share falls below 62 the cells keep 62 and the row becomes wider than the space. A
// non-finite width counts as 0.
float macro_cell_width(std::size_t dials, float available) {
  if (dials == 0) return 0.0f;
  const float n = static_cast<float>(dials);
  const float a = std::isfinite(available) ? available : 0.0f;
  return std::clamp((a - (n - 1.0f) * kMacroDialSpacing) / n, kMinCell, kMaxCell);
}

// A knob of 46 needs 80; a larger minimum from the caller wins, and a non-finite minimum is
// ignored.
float macro_row_height(const MacroDialRow& row) {
  const float min_height = std::isfinite(row.min_height) ? row.min_height : 0.0f;
  return std::max(min_height, macro_knob_diameter(row.knob_size) + kKnobTexts);
}

// 10 becomes 30 and 200 becomes 96. Finiteness is tested first because clamping would let NaN
// through.
float macro_knob_diameter(float size) { return std::isfinite(size) ? std::clamp(size, kMinKnob, kMaxKnob) : kFallbackKnob; }

// Draws the dials from left to right and reports a change, or nothing when no dial changed. If
// several change in one frame, the last one is returned.
std::optional<MacroDialChange> show_macro_dial_row(ui_core::Region& area, const MacroDialRow& row,
                                                   std::span<const MacroDial> dials) {
  if (dials.empty()) return std::nullopt;
  ui_core::Context& ctx = area.context();
  const float cell_width = macro_cell_width(dials.size(), area.available_rect().width());
  const float row_height = macro_row_height(row);
  const float diameter = macro_knob_diameter(row.knob_size);
  const velt_kit::Theme row_theme = velt_kit::theme_for_ui(area);
  std::optional<MacroDialChange> result;
  area.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& line) {
    line.set_spacing({kMacroDialSpacing, line.spacing().y});
    for (std::size_t i = 0; i < dials.size(); ++i) {
      const MacroDial& dial = dials[i];
      // Each cell is reserved at full size before anything is drawn in it, so dials with and
      // without an icon or badge take equal space.
      const ui_core::Rect cell_rect = line.allocate({cell_width, row_height});
      // The id comes from the dial's position, so the drag value and the stored theme belong to
      // the place in the row, not to the label.
      ui_core::Region cell =
          line.child(ui_core::Layout::centered(), cell_rect, area.id().child("macro-dial", static_cast<std::int64_t>(i)));
      cell.set_spacing({kMacroDialSpacing, kCellGapY});
      ui_core::Color colour = dial.colour.value_or(row.accent);
      // Adjusted before the colour is used, so icon, badge, knob and mark all share the readable
      // version.
      if (!row_theme.dark) colour = velt_studio_kit::ensure_text_contrast(colour, row_theme.surface);
      scope_dial_theme(cell, colour);

      if (dial.icon != kNoIcon) {
        const ui_core::Rect square = cell.allocate({kMacroIconCell, kMacroIconCell});
        const ui_core::Vec2 c = square.center();
        velt_kit::paint_icon(
            dial.icon, cell.painter(),
            {{c.x - kMacroIconHalf, c.y - kMacroIconHalf}, {c.x + kMacroIconHalf, c.y + kMacroIconHalf}}, colour);
      }
      macro_show_text(
          cell, velt_kit::layout_elided(ctx, dial.label, ui_core::FontId{.size = kMacroLabelSize}, cell_width).text,
          row_theme.text);
      if (!dial.badge.empty()) paint_badge(cell, dial.badge, colour, row_theme);

      // While dragged the knob shows its own value, not the caller's (which may lag a frame).
      const ui_core::Id drag_key = cell.id().child("velt-macro-drag");
      const std::optional<float> dragging = ctx.memory().get<float>(drag_key);
      // Callers give 0..1 and the knob works in percent: 0.37 shows as 37. A stored drag value is
      // already in percent and is taken as it is; a non-finite value shows as 0.
      float percent = dragging.value_or(std::isfinite(dial.value) ? std::clamp(dial.value, 0.0f, 1.0f) * 100.0f : 0.0f);
      velt_studio_kit::Knob knob = velt_studio_kit::knob_new(percent, {}, 0.0f, 100.0f);
      knob = velt_studio_kit::knob_unit(knob, "%");
      knob = velt_studio_kit::knob_decimals(knob, 0);
      knob = velt_studio_kit::knob_diameter(knob, diameter);
      knob = velt_studio_kit::knob_label_width(knob, std::max(diameter - kMacroKnobLabelInset, kMinKnobLabel));
      knob = velt_studio_kit::knob_id_source(knob, 0);
      // The mark does double duty as the knob's default value and as the tick painted below.
      if (dial.mark) knob = velt_studio_kit::knob_default_value(knob, std::clamp(*dial.mark, 0.0f, 1.0f) * 100.0f);
      const ui_core::Response r = velt_studio_kit::knob_ui(cell, knob);
      std::array<char, 16> value_text{};
      // Runs after the knob, which edits percent in place, so the described value is the one from
      // this frame.
      ctx.describe(r.id, ui_core::Role::slider, dial.label, format_percent(value_text, percent));
      if (dial.mark && velt_kit::widget_visible(cell, r.rect)) paint_mark(cell, r.rect, diameter, *dial.mark, colour);
      // The drag value is refreshed while the drag lasts and removed in the first frame without
      // one, after which the caller's value shows again.
      if (r.dragged) ctx.memory().insert(drag_key, percent);
      else if (dragging) ctx.memory().remove<float>(drag_key);
      if (r.changed) result = MacroDialChange{i, std::clamp(percent / 100.0f, 0.0f, 1.0f)};
      if (!dial.tooltip.empty()) ui_core::hover_text(ctx, r, dial.tooltip);
    }
  });
  return result;
}

// Uses the long count if it fits beside the title at full size, else the short one, and shrinks
// the title to the room left. Title 100, long 80, short 30, gap 4: at 184 the long count fits with
// size 15; at 114 the short one leaves 80, giving size 12; at 90 the 56 left would give 8.4,
// raised to 11.
ChainCountFit chain_count_fit(float title_width, float long_width, float short_width, float gap, float available) {
  // Negative and non-finite widths count as 0, so the sums and the comparison below stay
  // meaningful.
  const auto finite = [](float v) { return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f; };
  const float t_full = finite(title_width), g = finite(gap), a = finite(available);
  const bool long_count = t_full + g + finite(long_width) <= a;
  const float count = long_count ? finite(long_width) : finite(short_width);
  const float t = std::min(t_full, std::max(a - count - g, 0.0f));
  // The divisor is at least 1, so an empty title does not divide by zero; its size comes out as
  // the minimum.
  return {long_count, std::clamp(t * kTitleSize / std::max(t_full, 1.0f), kMinTitleSize, kTitleSize)};
}

void show_chain_count_header(ui_core::Region& region, std::string_view title, std::size_t active, std::size_t total,
                             velt_kit::Language language) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  // The count texts are views into these two buffers, which therefore have to live until the
  // painting at the end.
  std::array<char, 96> long_buffer{};
  std::array<char, 48> short_buffer{};
  // Translation comes before filling, because the lookup needs the text with its placeholders and
  // a translation may put them in another order.
  const std::string_view long_text =
      fill_counts(long_buffer, plugin_text(language, "{active} of {total} active"), active, total);
  const std::string_view short_text = fill_counts(short_buffer, plugin_text(language, "{active}/{total}"), active, total);
  const ui_core::FontId count_font{.size = kCountSize};
  const float gap = std::min(region.spacing().x, kMaxHeaderGap);
  const float available = std::max(region.available_rect().width(), 0.0f);
  const float long_width = velt_kit::text_width(ctx, long_text, count_font);
  const float short_width = velt_kit::text_width(ctx, short_text, count_font);
  // The title is measured at its full size, as chain_count_fit scales down from there.
  const ChainCountFit fit = chain_count_fit(velt_kit::text_width(ctx, title, ui_core::FontId{.size = kTitleSize}),
                                            long_width, short_width, gap, available);
  const std::string_view count = fit.long_count ? long_text : short_text;
  const float count_width = fit.long_count ? long_width : short_width;
  region.horizontal([&](ui_core::Region& line) {
    // The same gap that went into the fit has to be used for the line, or the measured widths
    // would not add up.
    line.set_spacing({gap, line.spacing().y});
    // Eliding is still needed after the fit: at the minimum size the title can be wider than its
    // room, and cutting it keeps space for the count.
    const velt_kit::ElidedText t = velt_kit::layout_elided(ctx, title, ui_core::FontId{.size = fit.title_size},
                                                           std::max(available - count_width - gap, 0.0f));
    macro_show_text(line, t.text, theme.text);
    macro_show_text(line, velt_kit::layout_single_line(ctx, count, count_font), theme.text_muted);
  });
}

}  // namespace tessarynth

// The inspector column: the global section (preset row, knob grid) and the section headers.
#include "merrow-views/inspector/page.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-views/inspector/harmony.hpp"
#include "merrow-views/inspector/note.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/paint_text.hpp"

namespace merrow_views {

namespace me = merrow_engine;

namespace {

std::string_view page_text(const ViewContext& view, std::string_view key) {
  return merrow::app_text(view.language, key);
}

void add_page_space(ui_core::Region& region, float height) { region.allocate({0.0f, height}); }

// A section header: its title at 10.5, 4 above and 2 below, and a rule from 6 after the title
// when more than 16 is left.
constexpr float kHeaderFont = 10.5f;
constexpr float kAboveHeader = 4.0f, kBelowHeader = 2.0f;
constexpr float kRuleGap = 6.0f, kMinRuleRoom = 16.0f;
// The preset row leaves room on its right for its buttons: save and reset (60), and delete
// too for a custom preset (100); the row itself keeps at least 116.
constexpr float kPresetButtonsRoom = 60.0f, kCustomPresetButtonsRoom = 100.0f;
constexpr float kPageMinColumnWidth = 200.0f, kPresetGap = 4.0f, kMinPresetRow = 116.0f;
// Between the inspector's parts.
constexpr float kBeforeKnobs = 6.0f, kPageSectionGap = 8.0f, kAfterRule = 4.0f;
constexpr float kRuleAlpha = 0.8f;
// The pane's margins: 12 across from 312 wide, else 10; 10 down; 6 kept free on the right for
// the floating scroll bar, and 6 between the column's rows.
constexpr float kWidePaneFrom = 312.0f;
constexpr float kPaneMarginWide = 12.0f, kPaneMargin = 10.0f;
constexpr float kScrollBarRoom = 6.0f, kColumnGap = 6.0f;

}  // namespace

// Each pair of knobs must differ by less than that knob's own tolerance; a difference equal to the
// tolerance is a mismatch. The test is a negated less-than so that a NaN, for which less-than is
// false, counts as a mismatch too.
bool knobs_match(const CorrectionKnobs& a, const CorrectionKnobs& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::fabs(a[i] - b[i]) < kKnobTolerances[i])) return false;
  return true;
}

// Presets are tried in table order, so when the values lie within tolerance of two of them, the
// lower index is returned. An empty result means the values fit no factory preset.
std::optional<std::size_t> factory_preset_matching(const CorrectionKnobs& current) {
  for (std::size_t i = 0; i < merrow::kFactoryPresetCount; ++i)
    if (knobs_match(current, merrow::kFactoryPresets[i])) return i;
  return std::nullopt;
}

// The result points either at name or into out, so out has to live as long as the returned text is
// used.
std::string_view ActivePreset::displayed(std::span<char> out) const {
  if (!modified) return name;
  // The size fmt reports is that of the whole text, even when the buffer cut it short. With 256
  // bytes and a name of 300, r.size is 302 and the view must be clipped to 256, or it would run
  // past the buffer. No closing zero is written.
  const auto r = fmt::format_to_n(out.data(), out.size(), "{} *", name);
  return {out.data(), std::min(out.size(), static_cast<std::size_t>(r.size))};
}

// A selected custom name wins over the factory index, and the index wins over the values. Only
// when there is neither a name nor an index in range is the preset found by comparing the knobs,
// and then the text for own values stands in if none fits.
ActivePreset active_preset(const ViewContext& view, const ViewState& state, const CorrectionKnobs& current) {
  ActivePreset active;
  if (!state.selected_preset && state.factory_preset >= merrow::kFactoryPresetCount) {
    const std::optional<std::size_t> held = factory_preset_matching(current);
    active.name = page_text(view, held ? kFactoryPresetKeys[*held] : std::string_view("preset.own_values"));
    return active;
  }
  if (!state.selected_preset) {
    // The branch above has returned for an index out of range, so both table lookups here stay
    // within kFactoryPresetCount.
    const std::size_t index = state.factory_preset;
    active.name = page_text(view, kFactoryPresetKeys[index]);
    active.modified = !knobs_match(current, merrow::kFactoryPresets[index]);
    return active;
  }
  active.name = *state.selected_preset;
  const auto found = std::find_if(view.custom_presets.begin(), view.custom_presets.end(),
                                  [&](const merrow::CustomPreset& p) { return p.name == *state.selected_preset; });
  // The selected name is not in the list: it is still displayed, but marked as modified, and
  // custom is left unset, as there is no entry to point at.
  if (found == view.custom_presets.end()) {
    active.modified = true;
    return active;
  }
  // Points into view.custom_presets, so the result must not be kept after that list changes.
  active.custom = &*found;
  active.modified = !knobs_match(current, found->values);
  return active;
}

void paint_section_header(ui_core::Region& row, std::string_view title, ui_core::Color text_color,
                          ui_core::Color line) {
  const velt_kit::TextLayout laid = velt_kit::layout_single_line(row.context(), title, ui_core::FontId{kHeaderFont});
  // The title takes its space first; what available_rect gives afterwards is the room left for the
  // rule.
  const ui_core::Rect label = row.allocate(laid->size);
  velt_kit::paint_laid_out_text(row.painter(), laid, label.min, text_color);
  const ui_core::Rect rest = row.available_rect();
  // With 40 left the rule is 34 long, from 6 in to the right edge; with exactly 16 left there is
  // none.
  if (rest.width() > kMinRuleRoom) {
    const float y = label.center().y;
    row.painter().line({rest.min.x + kRuleGap, y}, {rest.max.x, y}, ui_core::Stroke{1.0f, line.multiplied(0.75f)});
  }
}

void section_header(ui_core::Region& region, std::string_view title) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  add_page_space(region, kAboveHeader);
  region.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& row) {
    paint_section_header(row, title, theme.text_muted, theme.border);
  });
  add_page_space(region, kBelowHeader);
}

void show_global_section(ui_core::Region& region, const ViewContext& view, ViewState& state,
                         Actions& actions) {
  section_header(region, page_text(view, "global.section"));
  // The section keeps its header without a project, but the rows below need the project's knob
  // values.
  if (view.project.project == nullptr) return;
  const CorrectionKnobs current = knobs_from_project(*view.project.project);
  const ActivePreset active = active_preset(view, state, current);

  PresetRowInputs row;
  const float reserve = active.custom != nullptr ? kCustomPresetButtonsRoom : kPresetButtonsRoom;
  // With 300 available the button gets 300 - 60 - 4 = 236, or 196 for a custom preset. A column
  // under 200 is reckoned as 200; a custom preset would then leave 96, which the last floor raises
  // to 116.
  row.width = std::max(
      std::max(region.available_rect().width(), kPageMinColumnWidth) - reserve - kPresetGap,
      kMinPresetRow);
  // Has to outlive the call to global_preset_row, since row.displayed_name may point into it.
  std::array<char, 256> displayed;
  row.displayed_name = active.displayed(displayed);
  row.modified = active.modified;
  row.active_custom = active.custom;
  row.current = current;
  global_preset_row(region, view, state, row, actions);

  add_page_space(region, kBeforeKnobs);
  show_knob_grid(region, view, actions);
}

// The global and note sections are shown whatever the project holds; the harmony and track
// sections need a current clip that can be found in the project.
void show_inspector(ui_core::Region& region, const ViewContext& view, ViewState& state,
                    Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  show_global_section(region, view, state, actions);
  add_page_space(region, kPageSectionGap);
  {
    // Read before the line is allocated, so the rule can be painted up to the full right edge.
    const ui_core::Rect avail = region.available_rect();
    const ui_core::Rect line = region.allocate({avail.width(), 1.0f});
    region.painter().rect_filled(ui_core::Rect{line.min, {avail.max.x, line.min.y + 1.0f}},
                                 ui_core::Radii{}, theme.border.multiplied(kRuleAlpha));
  }
  add_page_space(region, kAfterRule);
  section_header(region, page_text(view, "note.section"));
  show_note_inspector(region, view, state, actions);
  // Clip and track: only while the project has a current clip.
  if (view.project.project == nullptr || me::find_clip(*view.project.project, view.current_clip) == nullptr) return;
  add_page_space(region, kPageSectionGap);
  section_header(region, page_text(view, "harmony.section"));
  show_harmony_section(region, view, actions);
  add_page_space(region, kPageSectionGap);
  section_header(region, page_text(view, "track.section"));
  show_track_section(region, view, actions);
}

// Lays out three nested areas: the pane, the pane less its margins, and inside the scroll area a
// column that leaves the scroll bar's strip free. A pane 312 wide gives an inner width of 312 - 24
// = 288, one of 311 gives 311 - 20 = 291.
void show_page(ui_core::Region& page, const ViewContext& view, ViewState& state, Actions& actions) {
  const ui_core::Rect pane = page.max_rect();
  const bool wide = pane.width() >= kWidePaneFrom;
  const ui_core::Vec2 lead{wide ? kPaneMarginWide : kPaneMargin, kPaneMargin};
  const ui_core::Vec2 trail{wide ? kPaneMarginWide : kPaneMargin, kPaneMargin};
  // The far corner is held at or beyond the near one, so a tiny pane gives an empty rectangle and
  // not an inverted one: 15 wide with margins of 10 would end at 5 but start at 10, and becomes 0
  // wide.
  const ui_core::Rect inner{pane.min + lead,
                            ui_core::Vec2{std::max(pane.max.x - trail.x, pane.min.x + lead.x),
                                          std::max(pane.max.y - trail.y, pane.min.y + lead.y)}};
  ui_core::Region body = page.child(ui_core::Layout::top_down(), inner);
  body.set_clip_rect(inner);
  body.set_spacing({body.spacing().x, 0.0f});
  (void)ui_core::scroll_area(
      body, ui_core::Id::global("pitch-inspector-scroll"), inner.height(),
      [&](ui_core::Region& content) {
        // Room on the right for the floating scroll bar, so it never covers a button.
        const ui_core::Rect all = content.max_rect();
        // The same guard as for the margins: content narrower than the scroll bar's room gives a
        // column of zero width.
        ui_core::Region column = content.child(
            ui_core::Layout::top_down(),
            ui_core::Rect{all.min, {std::max(all.max.x - kScrollBarRoom, all.min.x), all.max.y}});
        column.set_spacing({column.spacing().x, kColumnGap});
        show_inspector(column, view, state, actions);
        // The column was laid out as a child with a rectangle of its own, so the space it used is
        // claimed here in the scrolled content.
        content.allocate_rect(column.used_rect());
      });
  // Claims the whole pane, margins included, however little the column filled.
  page.allocate_rect(pane);
}

}  // namespace merrow_views

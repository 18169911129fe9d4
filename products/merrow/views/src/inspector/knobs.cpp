// The grid of the eight correction knobs and the actions its signals become.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "merrow-views/inspector/page.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "velt-studio-kit/knob.hpp"

namespace merrow_views {

namespace {

// Shows the project's correction settings in display units and converts the changes back.
// show_knob_grid takes a snapshot with knob_display_values, lets knob_grid_row edit a copy through
// knob_display_slot, then hands both to correction_from_display, which writes only the knobs that
// differ. Signals collected in the copy decide which actions are queued. Changes made during a
// drag are queued as they happen and flagged as such, and EndEditGesture follows when the drag
// stops.
struct KnobCellSpec {
  std::string_view key;
  std::string_view unit;
  float min;
  float max;
  std::uint32_t decimals;
  // In display units like min and max: vibrato resets to 100, which is 1.0 in the project.
  float reset;
  bool bipolar;
};

// The position is the knob index, so the rows must follow the kKnob constants used by
// knob_display_slot. The maxima match the clamps in correction_from_display: 100 % becomes 1.0,
// 200 % becomes 2.0.
constexpr std::array<KnobCellSpec, 8> kCells{{
    {"knob.center", "%", 0.0f, 100.0f, 0, 0.0f, false},
    {"knob.retune", "ms", 0.0f, 250.0f, 0, 0.0f, false},
    {"knob.drift", "%", 0.0f, 100.0f, 0, 0.0f, false},
    {"knob.flex", "\u00A2", 0.0f, 30.0f, 0, 0.0f, false},
    {"knob.vibrato", "%", 0.0f, 200.0f, 0, 100.0f, false},
    {"knob.humanize", "%", 0.0f, 100.0f, 0, 0.0f, false},
    {"knob.leveling", "%", 0.0f, 100.0f, 0, 0.0f, false},
    {"knob.formant", "st", -12.0f, 12.0f, 1, 0.0f, true},
}};

// The order on screen. Its length must be a multiple of both column counts, because each row takes
// a full slice.
constexpr std::array<std::size_t, 8> kKnobOrder{0, 1, 2, 3, 4, 5, 6, 7};

// The knob grid: eight columns from 540, else four, 4 apart and at least 58 wide; the knob
// 0.54 of its cell, kept to 36..48, with 36 below it for the label and the value.
constexpr float kMinGridWidth = 220.0f;
// At 540 eight columns get (540 - 28) / 8 = 64 each; at 539 four columns get 131.
constexpr float kEightColumnsFrom = 540.0f;
constexpr float kCellGap = 4.0f, kMinCellWidth = 58.0f;
constexpr float kKnobShare = 0.54f, kMinKnob = 36.0f, kMaxKnob = 48.0f;
constexpr float kKnobTexts = 36.0f;

// Compares representations, so an untouched NaN counts as unchanged, which == would deny; 0.0 and
// -0.0 count as different.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

KnobGrid knob_grid_layout(float available_width) {
  // NaN and infinity fall back to 220. A width of 292 gives cells of 70, a knob of 37.8 and rows
  // of 73.8. Below 244 the cell minimum of 58 holds.
  const float w = std::isfinite(available_width) ? std::max(available_width, kMinGridWidth) : kMinGridWidth;
  KnobGrid g;
  g.columns = w >= kEightColumnsFrom ? 8 : 4;
  const float n = static_cast<float>(g.columns);
  g.cell_width = std::max(std::floor((w - kCellGap * (n - 1.0f)) / n), kMinCellWidth);
  g.diameter = std::clamp(kKnobShare * g.cell_width, kMinKnob, kMaxKnob);
  g.row_height = g.diameter + kKnobTexts;
  return g;
}

// Fractions become percentages (0.35 shows as 35); retune, flex and formant keep their units.
KnobDisplayValues knob_display_values(const merrow_engine::Project& project) {
  const CorrectionKnobs k = knobs_from_project(project);
  KnobDisplayValues v;
  v.params = project.correction;
  v.params.retune_ms = k[kKnobRetune];
  v.center = k[kKnobCenter] * 100.0f;
  v.drift = k[kKnobDrift] * 100.0f;
  v.flex = k[kKnobFlex];
  v.vibrato = k[kKnobVibrato] * 100.0f;
  v.humanize = k[kKnobHumanize] * 100.0f;
  v.leveling = k[kKnobLeveling] * 100.0f;
  v.formant = k[kKnobFormant];
  return v;
}

// The reference points into `values`, so a knob edits the copy in place. Formant is the default
// and also catches an unknown index.
float& knob_display_slot(KnobDisplayValues& values, std::size_t index) {
  switch (index) {
    case kKnobCenter: return values.center;
    case kKnobRetune: return values.params.retune_ms;
    case kKnobDrift: return values.drift;
    case kKnobFlex: return values.flex;
    case kKnobVibrato: return values.vibrato;
    case kKnobHumanize: return values.humanize;
    case kKnobLeveling: return values.leveling;
    default: return values.formant;
  }
}

pitch_core::CorrectionParams correction_from_display(const pitch_core::CorrectionParams& project,
                                                     const KnobDisplayValues& before, const KnobDisplayValues& after) {
  // Starting from the project's values matters: multiplying by 100 and dividing again can alter
  // the last bits, so writing back every knob would disturb ones nobody moved. Formant is absent
  // because it has its own action.
  pitch_core::CorrectionParams out = project;
  const auto percent = [](float v, float high) { return std::clamp(v / 100.0f, 0.0f, high); };
  if (!same_bits(before.center, after.center)) out.center = percent(after.center, 1.0f);
  if (!same_bits(before.params.retune_ms, after.params.retune_ms)) out.retune_ms = after.params.retune_ms;
  if (!same_bits(before.drift, after.drift)) out.drift = percent(after.drift, 1.0f);
  if (!same_bits(before.flex, after.flex)) out.flex_cents = std::clamp(after.flex, 0.0f, 30.0f);
  if (!same_bits(before.vibrato, after.vibrato)) out.vibrato_preserve = percent(after.vibrato, 2.0f);
  if (!same_bits(before.humanize, after.humanize)) out.humanize = percent(after.humanize, 1.0f);
  if (!same_bits(before.leveling, after.leveling)) out.leveling = percent(after.leveling, 1.0f);
  return out;
}

// Thresholds are in display units and measure the distance from neutral: vibrato at 100.8 stays
// muted, at 102 it is accented.
bool knob_accented(std::size_t index, float value) {
  switch (index) {
    case kKnobFlex: return value > 0.2f;
    case kKnobVibrato: return std::fabs(value - 100.0f) > 1.0f;
    case kKnobFormant: return std::fabs(value) > 0.05f;
    default: return value > 0.5f;
  }
}

velt_kit::Theme knob_cell_theme(const velt_kit::Theme& theme, bool accented) {
  velt_kit::Theme t = theme;
  const ui_core::Color c = accented ? theme.accent : theme.text_muted.multiplied(0.65f);
  t.accent = c;
  t.accent_strong = c;
  return t;
}

ui_core::Response correction_knob_cell(ui_core::Region& region, std::size_t index, float& value,
                                       velt_kit::Language language, float diameter) {
  namespace vsk = velt_studio_kit;
  // An index past the end uses the last row, formant, matching the default of knob_display_slot.
  const KnobCellSpec& spec = kCells[std::min<std::size_t>(index, kCells.size() - 1)];
  vsk::Knob knob = vsk::knob_new(value, merrow::app_text(language, spec.key), spec.min, spec.max);
  knob = vsk::knob_unit(knob, spec.unit);
  knob = vsk::knob_signed(knob, spec.bipolar);
  knob = vsk::knob_decimals(knob, spec.decimals);
  knob = vsk::knob_default_value(knob, spec.reset);
  knob = vsk::knob_diameter(knob, diameter);
  // The cells of a row share the same child id, so the index is what tells their knobs apart.
  knob = vsk::knob_id_source(knob, index);
  return vsk::knob_ui(region, knob);
}

void knob_grid_row(ui_core::Region& region, std::span<const std::size_t> indices, float cell_width,
                   float row_height, float diameter, const velt_kit::Theme& theme,
                   velt_kit::Language language, KnobDisplayValues& values) {
  region.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& row) {
    row.set_spacing({kCellGap, 0.0f});
    for (const std::size_t index : indices) {
      float& value = knob_display_slot(values, index);
      // Chosen before the knob handles input, so the colour follows a change one frame later.
      const velt_kit::Theme cell_theme = knob_cell_theme(theme, knob_accented(index, value));
      const ui_core::Rect rect = row.allocate({cell_width, row_height});
      ui_core::Region cell =
          row.child(ui_core::Layout::centered(), rect, row.id().child("pitch-knob-cell"));
      const ui_core::Response r =
          velt_kit::with_theme_style(cell_theme, cell, [&](ui_core::Region& body) {
            return correction_knob_cell(body, index, value, language, diameter);
          });
      // Counting the release keeps a change made in that frame marked as part of the drag.
      const bool from_drag = r.dragged || r.drag_stopped;
      if (r.changed) {
        if (index == kKnobFormant) {
          values.signals.formant_changed = true;
          values.signals.formant_from_drag |= from_drag;
        } else {
          values.signals.values_changed = true;
          values.signals.values_from_drag |= from_drag;
        }
      }
      // Outside the change test, since a drag can stop in a frame that changes nothing and the
      // gesture must still end.
      if (r.drag_stopped) values.signals.drag_ended = true;
    }
  });
}

void show_knob_grid(ui_core::Region& region, const ViewContext& view, Actions& actions) {
  if (view.project.project == nullptr) return;
  const merrow_engine::Project& project = *view.project.project;
  const KnobGrid grid = knob_grid_layout(region.available_rect().width());
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const KnobDisplayValues before = knob_display_values(project);
  KnobDisplayValues values = before;
  // Eight columns give one pass; four give two rows, knobs 0 to 3 and 4 to 7.
  for (std::size_t first = 0; first < kKnobOrder.size(); first += grid.columns) {
    if (first > 0) region.allocate({0.0f, kCellGap});
    const std::span<const std::size_t> slice(kKnobOrder.data() + first, grid.columns);
    knob_grid_row(region, slice, grid.cell_width, grid.row_height, grid.diameter, theme, view.language, values);
  }
  const KnobSignals& s = values.signals;
  if (s.values_changed)
    actions.emplace_back(merrow::AppAction::SetCorrection{correction_from_display(project.correction, before, values),
                                                          s.values_from_drag});
  if (s.formant_changed) actions.emplace_back(merrow::AppAction::SetFormantShift{values.formant, s.formant_from_drag});
  // Queued last, so a value changed in the release frame still comes before the end of its
  // gesture.
  if (s.drag_ended) actions.emplace_back(merrow::AppAction::EndEditGesture{});
}

}  // namespace merrow_views

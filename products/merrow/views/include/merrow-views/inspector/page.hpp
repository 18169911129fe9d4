// The inspector column of the page pane: the global section (the active correction preset
// with its row and menu, the grid of eight correction knobs) above the note section. The
// views read the project from the ViewContext and only queue AppActions: 37 to 39 and 41 from
// the preset row and menu, 42 to 44 from the knobs.
//
// The factory presets and `clamp_correction_params` are the application core's (the executor
// applies presets with them); the inspector reads the same tables.
//
// Threads: GUI thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "merrow-app/executor.hpp"
#include "merrow-app/user_files.hpp"
#include "merrow-views/shell/correction_knobs.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "pitch-core/correction/correction.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views {

using Actions = std::vector<merrow::AppAction>;

// How far apart two knob sets may be, per index, and still name the same preset.
inline constexpr std::array<float, 8> kKnobTolerances{0.015f, 1.5f, 0.015f, 0.6f, 0.02f, 0.015f, 0.015f, 0.08f};
inline constexpr std::array<std::string_view, merrow::kFactoryPresetCount> kFactoryPresetKeys{
    "preset.clean", "preset.natural", "preset.balanced", "preset.tight", "preset.hard_tune", "preset.leveling_only"};
inline constexpr std::string_view kPresetMenuId = "pitch-global-preset-menu";

// True when every index differs by strictly less than its tolerance (NaN never matches).
bool knobs_match(const CorrectionKnobs& a, const CorrectionKnobs& b);

// The preset the row names: the stored custom name when one is set (found in the list or
// not), else the stored factory preset; modified when the project's values do not match it
// (always for a custom name missing from the list).
// Names point into the catalogue or the view state; both outlive the frame.
struct ActivePreset {
  std::string_view name;
  bool modified = false;
  const merrow::CustomPreset* custom = nullptr;  // the list's entry of the stored name
  // The name, with " *" when modified, written into `out` (cut to its size).
  std::string_view displayed(std::span<char> out) const;
};
ActivePreset active_preset(const ViewContext& view, const ViewState& state, const CorrectionKnobs& current);
// The first factory preset whose values `current` holds, if any.
std::optional<std::size_t> factory_preset_matching(const CorrectionKnobs& current);

// The knob grid for an inspector column: 8 columns from 540 points, else 4.
struct KnobGrid {
  std::size_t columns = 4;
  float cell_width = 58.0f;
  float diameter = 36.0f;
  float row_height = 72.0f;
};
KnobGrid knob_grid_layout(float available_width);

struct KnobSignals {
  bool values_changed = false;
  bool values_from_drag = false;
  bool formant_changed = false;
  bool formant_from_drag = false;
  bool drag_ended = false;
};

// The knobs' values in display units (percent, milliseconds, cents, semitones); the retune
// knob edits `params.retune_ms` in place.
struct KnobDisplayValues {
  pitch_core::CorrectionParams params;
  float formant = 0.0f;
  float center = 0.0f;
  float drift = 0.0f;
  float flex = 0.0f;
  float vibrato = 100.0f;
  float humanize = 0.0f;
  float leveling = 0.0f;
  KnobSignals signals;
};
KnobDisplayValues knob_display_values(const merrow_engine::Project& project);
// The value a knob index edits.
float& knob_display_slot(KnobDisplayValues& values, std::size_t index);
// The project's correction with only the fields whose display value changed (by bits)
// replaced by that value in project units; every other field keeps the project's value, so a
// project value outside a knob's range (flex 80 cents) survives a drag of another knob.
pitch_core::CorrectionParams correction_from_display(const pitch_core::CorrectionParams& project,
                                                     const KnobDisplayValues& before, const KnobDisplayValues& after);

// Whether a knob's display value paints in the accent colours.
bool knob_accented(std::size_t index, float value);
// The cell's theme: accent and strong accent both the accent, or both the secondary text
// colour at 65 % when the value is not accented.
velt_kit::Theme knob_cell_theme(const velt_kit::Theme& theme, bool accented);

// One knob of the grid; its id comes from the knob index, so a language switch keeps a drag.
ui_core::Response correction_knob_cell(ui_core::Region& region, std::size_t index, float& value,
                                       velt_kit::Language language, float diameter);
// The cells of one row, left to right, each in its scoped theme; sets (never clears) the
// signals of `values`.
void knob_grid_row(ui_core::Region& region, std::span<const std::size_t> indices, float cell_width, float row_height,
                   float diameter, const velt_kit::Theme& theme, velt_kit::Language language,
                   KnobDisplayValues& values);
// The whole grid and the actions that follow it (42, 43, 44 in that order).
void show_knob_grid(ui_core::Region& region, const ViewContext& view, Actions& actions);

// A titled divider: the title at 10.5 points, then a faint line to the column's edge.
void section_header(ui_core::Region& region, std::string_view title);
void paint_section_header(ui_core::Region& row, std::string_view title, ui_core::Color text, ui_core::Color line);

// The preset row: the preset button opening the menu, save, delete (only while the active
// custom preset exists) and reset to the clean preset.
struct PresetRowInputs {
  float width = 116.0f;
  std::string_view displayed_name;
  bool modified = false;
  const merrow::CustomPreset* active_custom = nullptr;
  CorrectionKnobs current{};
};
void global_preset_row(ui_core::Region& region, const ViewContext& view, const ViewState& state,
                       const PresetRowInputs& inputs, Actions& actions);

void show_global_section(ui_core::Region& region, const ViewContext& view, ViewState& state, Actions& actions);
// The whole column: global section, divider, note section header, note inspector.
void show_inspector(ui_core::Region& region, const ViewContext& view, ViewState& state, Actions& actions);
// The page pane's body over its filled surface: margins (12 and 10 from 312 points wide, else
// 10) and the inspector's vertical scroll area.
void show_page(ui_core::Region& page, const ViewContext& view, ViewState& state, Actions& actions);

}  // namespace merrow_views

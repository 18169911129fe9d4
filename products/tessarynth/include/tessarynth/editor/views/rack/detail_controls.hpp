// The controls of a module's parameters on its card and in its detail sections: a knob for
// a continuous parameter, chips for a two-choice one in a grid cell, and a segmented control
// (under 6 choices) or a drop-down (6 and more) for the selectors that get a row of their
// own. The rules that decide which controls are live for the module's current values, their
// labels and hover texts live here too.
//
// Values: a logarithmic parameter's knob turns on the normalized scale, every other on the
// plain one; requests always carry plain values. Option i of a choice is the plain value i.
//
// Threads: the editor thread, inside the frame (the rules are pure and run anywhere).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

// Parameter indices in spec order, split into the selectors that get a full-width row and
// the rest (knobs, and two-choice parameters shown as chips).
struct ControlPartition {
  std::array<std::uint8_t, tessarynth_engine::kMaxModuleParameters> selectors{};
  std::array<std::uint8_t, tessarynth_engine::kMaxModuleParameters> knobs{};
  std::uint8_t selector_count = 0;
  std::uint8_t knob_count = 0;
  std::span<const std::uint8_t> selector_list() const { return {selectors.data(), selector_count}; }
  std::span<const std::uint8_t> knob_list() const { return {knobs.data(), knob_count}; }
};

// A selector: key "voice_input" or "engine", or a choice of more than two options.
bool is_selector_control(const tessarynth_engine::ParameterSpec& spec) noexcept;
// Over start..end of the list (end past the list reads as its length).
ControlPartition partition_card_controls(std::span<const tessarynth_engine::ParameterSpec> params, std::size_t start,
                                         std::size_t end) noexcept;

// The value of `key` is found and greater than 0 (NaN is not).
bool value_is_positive(const tessarynth_engine::ModuleDescriptor& descriptor, const tessarynth_engine::ModuleValues& values,
                       std::string_view key) noexcept;
// The chorus's "engine" is found and at least 0.5.
bool chorus_uses_studio_engine(const tessarynth_engine::ModuleDescriptor& descriptor,
                               const tessarynth_engine::ModuleValues& values) noexcept;
// False for every control of a bypassed module; otherwise the module's own rules.
bool control_is_active(const tessarynth_engine::ModuleDescriptor& descriptor, const tessarynth_engine::ModuleValues& values,
                       std::string_view key) noexcept;

// The knob's English label (a catalogue key): a few keys carry a shorter or clearer name.
std::string_view knob_label(tessarynth_engine::ModuleKind kind, const tessarynth_engine::ParameterSpec& spec) noexcept;
// The English hover text of a knob, if it has one; `active` picks the acoustic room's
// recovery text, the one hover text a disabled knob shows.
std::optional<std::string_view> knob_tooltip(tessarynth_engine::ModuleKind kind, std::string_view key,
                                             bool active) noexcept;

// 38, or the knob's smallest, 30, for the acoustic room and stereo detune in a cell under
// 118 wide.
float detail_knob_diameter(tessarynth_engine::ModuleKind kind, float cell_width) noexcept;
// 25 for a label under 3 bytes, else 32.
float choice_chip_width(std::string_view label) noexcept;
inline constexpr std::size_t kDropDownChoices = 6;
// A grid cell's height (a knob with its label and value), and a chip group's width; the
// drawer's grid lays its rows out by both.
inline constexpr float kDetailCellHeight = 74.0f;
inline constexpr float kChoiceCellWidth = 112.0f;

// One parameter's control as the grid hands it over.
struct ParameterControl {
  tessarynth_engine::ModuleKind kind = tessarynth_engine::ModuleKind::Gate;
  std::uint8_t index = 0;
  const tessarynth_engine::ParameterSpec& spec;
  float plain = 0.0f;   // as the rack holds it; not finite reads as the default
  bool active = true;   // drawn disabled and inert when false
  velt_kit::Language language = velt_kit::Language::en;
  EditorUiState& ui_state;
  std::vector<EditRequest>& requests;
};

// The knob of a continuous parameter in a cell `cell_width` wide; nothing for a choice.
// Drags queue BeginGesture, plain values and EndGesture; a step key or a double click one
// value.
ui_core::Response show_parameter_knob(ui_core::Region& region, const ParameterControl& control, float cell_width);
// The chips of a two-choice parameter in a grid cell: a click on another option queues its
// index; nothing for a continuous parameter.
void show_choice_chips(ui_core::Region& region, const ParameterControl& control);
// A selector's row: captioned segmented control or drop-down; a change queues the index.
void show_parameter_choice(ui_core::Region& region, const ParameterControl& control);

// The plain value a choice shows: rounded, within its options (0 for none or not finite).
std::size_t choice_selected(const tessarynth_engine::ParameterSpec& spec, float plain) noexcept;

}  // namespace tessarynth

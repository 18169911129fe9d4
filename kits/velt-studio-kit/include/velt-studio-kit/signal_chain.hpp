// The signal chain: the rack's processing order as a top-down column of an input pill, one
// node per module joined by short connectors (with travelling pulse dots while the flow is
// animated) and an output pill. A node is selected by a click, switched on or off through its
// dot (or a double click) and, when allowed, dragged to a new place; the widget only reports
// what happened and changes nothing.
//
// Also here: the chip and chip row (small selectable capsules) and the entry list (rows for a
// caller's coloured entries, with the colour made readable on the theme's surfaces).
//
// Texts are looked up by their English wording in the configuration's catalogue when one is
// given ("INPUT", "OUTPUT", "Empty chain" and the four node tooltips); without one they are
// English. The drag payload and the pulse start live in the context's memory under the
// configuration's id ("drag", "pulse").
//
// Threads: GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "ui-core/color.hpp"
#include "ui-core/id.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_studio_kit {

struct SignalChainConfig {
  std::optional<ui_core::Color> input_colour{};   // input pill, first connector, drop marker; accent when absent
  std::optional<ui_core::Color> output_colour{};  // output pill; accent when absent
  ui_core::Id id{};
  std::optional<std::string_view> input_label{};   // "INPUT" when absent
  std::optional<std::string_view> output_label{};  // "OUTPUT" when absent
  std::optional<std::string_view> empty_text{};    // "Empty chain" when absent
  float pulse_period = 1.0f;                        // seconds
  float node_height_enabled = 22.0f;
  float node_height_disabled = 18.0f;
  bool animate_flow = false;
  bool hold_flow = false;  // the flow's pulses show but stand still (its source is not running)
  bool draggable = false;
  bool double_pulse = false;
  bool show_details = false;
  // Translates the widget's own texts, keyed by their English wording.
  std::optional<velt_kit::Catalog> catalog{};
};

struct SignalChainNode {
  std::string_view name;
  std::string_view summary;
  std::uint64_t id = 0;
  ui_core::Color colour;
  bool enabled = true;
  bool selected = false;
};

struct SignalChainMove {
  std::uint64_t id = 0;
  std::size_t target = 0;  // index in the chain once moved
  friend bool operator==(const SignalChainMove&, const SignalChainMove&) = default;
};

struct SignalChainResponse {
  std::optional<std::uint64_t> selected;
  std::optional<std::uint64_t> toggled;
  std::optional<SignalChainMove> moved;
  friend bool operator==(const SignalChainResponse&, const SignalChainResponse&) = default;
};

// Draws the column in the region (its available width) and allocates it.
SignalChainResponse signal_chain(ui_core::Region& region, const SignalChainConfig& config,
                                 std::span<const SignalChainNode> nodes, const velt_kit::Theme& theme);

// An end pill's width: 6.4 per byte of the label + 24, within 76..112.
float signal_chain_pill_width(std::string_view label);

// Where a dragged node would go with the pointer at `pointer_y`, over nodes whose vertical
// midpoints are given in chain order: the slot is the first node whose midpoint lies below
// the pointer (else the end), the target is the slot less one when it lies after the dragged
// node. `marker` is false when the slot is the node's own place.
struct SignalChainDrop {
  std::size_t slot = 0;
  std::size_t target = 0;
  bool marker = false;
};
SignalChainDrop signal_chain_drop(std::span<const float> midpoints, std::size_t dragged, float pointer_y);

// A capsule 19 high, its text at 9.8 points + 14 wide; true when clicked or activated from
// the keyboard. `colour` tints it while selected.
struct Chip {
  std::string_view text;
  ui_core::Color colour;
  bool selected = false;
  std::string_view tooltip{};
};
bool chip_ui(ui_core::Region& region, ui_core::Id id, const Chip& chip, const velt_kit::Theme& theme);
// The chips right to left, 4 apart (the last chip outermost); the index activated this frame.
std::optional<std::size_t> chip_row(ui_core::Region& region, ui_core::Id id, std::span<const Chip> chips,
                                    const velt_kit::Theme& theme);

// An entry's colour and its readable forms on the theme's background, surface and raised
// surface.
struct EntryColors {
  ui_core::Color base;
  ui_core::Color on_background;
  ui_core::Color on_surface;
  ui_core::Color on_raised;
};
EntryColors entry_colors(std::optional<ui_core::Color> colour, const velt_kit::Theme& theme);
// Runs body(row, index, colours) for each entry in a left-to-right row with `spacing`
// between its widgets.
void entry_list(ui_core::Region& region, std::span<const std::optional<ui_core::Color>> colours, float spacing,
                const velt_kit::Theme& theme,
                const std::function<void(ui_core::Region&, std::size_t, const EntryColors&)>& body);

}  // namespace velt_studio_kit

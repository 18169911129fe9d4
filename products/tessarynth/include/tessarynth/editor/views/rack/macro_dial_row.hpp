// Two small widgets of the rack page: a row of macro dials (a coloured cell with an optional
// icon, a label, an optional badge and a percentage knob each) that reports the dial the user
// turned, and the chain count header ("Vocal Chain  3 of 12 active").
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

inline constexpr velt_kit::IconId kNoIcon = 230;

struct MacroDial {
  std::optional<ui_core::Color> colour;  // the row's accent when none
  velt_kit::IconId icon = kNoIcon;
  std::string_view label;
  std::string_view badge;  // none when empty
  float value = 0.0f;      // 0..1
  std::string_view tooltip;
  std::optional<float> mark;  // a reference position drawn beside the knob's arc
};

struct MacroDialRow {
  float min_height = 0.0f;
  float knob_size = 46.0f;
  ui_core::Color accent;
};

struct MacroDialChange {
  std::size_t index = 0;
  float value = 0.0f;  // 0..1
  friend bool operator==(const MacroDialChange&, const MacroDialChange&) = default;
};

inline constexpr float kMacroDialSpacing = 6.0f;
// clamp((available - (n - 1) x 6) / n, 62, 118); 0 for no dials.
float macro_cell_width(std::size_t dials, float available);
float macro_row_height(const MacroDialRow& row);
// The knob's diameter for the size a cell offers: 30..96, 46 when not finite.
float macro_knob_diameter(float size);

// The dial changed this frame (the last one when several did); none without dials.
std::optional<MacroDialChange> show_macro_dial_row(ui_core::Region& area, const MacroDialRow& row,
                                                   std::span<const MacroDial> dials);

// How the chain count header fits: the long count or the short one, and the title's size
// (15 points, shrinking to 11 before the count is shortened further).
struct ChainCountFit {
  bool long_count = true;
  float title_size = 15.0f;
  friend bool operator==(const ChainCountFit&, const ChainCountFit&) = default;
};
// Widths: the title at 15 points, both counts at 11.
ChainCountFit chain_count_fit(float title_width, float long_width, float short_width, float gap, float available);

// The title and "{active} of {total} active" (or "{active}/{total}" when that does not fit)
// on one line, texts in `language`.
void show_chain_count_header(ui_core::Region& region, std::string_view title, std::size_t active, std::size_t total,
                             velt_kit::Language language);

}  // namespace tessarynth

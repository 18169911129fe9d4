// The voices rail's category filter: an "All" chip and one chip per factory voice category,
// a single choice kept as one byte (0..5 a category, 6 all). A second press on the chosen
// category goes back to all voices.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

inline constexpr std::uint8_t kVoiceCategoryCount = 6;
inline constexpr ui_core::Color kChipAccent = ui_core::Color::opaque(168, 85, 247);

// "Pop", "R&B", "Rock", "Voice", "Choir", "FX" (or the Chinese labels); "All" / "全部" for 6
// and anything past it.
std::string_view voice_category_label(std::uint8_t category, bool chinese) noexcept;

// The filter after pressing chip `pressed` (6: the "All" chip).
std::uint8_t category_filter_after_press(std::uint8_t filter, std::uint8_t pressed) noexcept;

// The label's width plus 12, at least 28 (not finite: 28).
float category_chip_width(float label_width) noexcept;

// The colours the chips read from the rail.
struct ChipPalette {
  ui_core::Color fill;
  ui_core::Color hover_fill;
  ui_core::Color text;
  ui_core::Color border;
  ui_core::Color background;  // what a selected chip's light-mode label must read on
  bool dark = true;
};
ChipPalette chip_palette(const velt_kit::Theme& theme) noexcept;

// The chip row (wrapping, spacing 3); true when the filter changed.
bool show_category_chips(ui_core::Region& region, std::uint8_t& filter, const ChipPalette& palette, bool chinese);

}  // namespace tessarynth

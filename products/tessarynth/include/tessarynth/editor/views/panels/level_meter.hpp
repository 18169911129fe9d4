// The editor's level meter: a horizontal bar lit in three zones (green up to -16.8 dBFS,
// amber to -6, red above), the peak behind the level at a third of its opacity, and a clip
// box at the right end. Built from the frame's readings every frame; keeps nothing.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <optional>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

struct LevelMeter {
  float level = 0.0f;  // 0..1, never above peak
  float peak = 0.0f;   // 0..1
  bool clip = false;
  std::optional<std::string_view> label{};
  float length = 160.0f;     // at least 40
  float thickness = 12.0f;   // 6..28
  float label_width = 0.0f;  // at least 0
};

// -60 dBFS (and anything lower or not finite) is empty, 0 dBFS full, linear in dB between.
float meter_fraction_from_db(float db) noexcept;
// Clips when the peak is finite and at least -0.05 dBFS.
LevelMeter level_meter_from_db(float level_db, float peak_db) noexcept;
// Clips when the given peak is finite and at least 0.995.
LevelMeter level_meter_from_fractions(float level, float peak) noexcept;
void level_meter_length(LevelMeter& meter, float length) noexcept;
void level_meter_thickness(LevelMeter& meter, float thickness) noexcept;
void level_meter_label_width(LevelMeter& meter, float width) noexcept;

ui_core::Color meter_track_color(const velt_kit::Theme& theme) noexcept;

ui_core::Response show_level_meter(ui_core::Region& region, const LevelMeter& meter);

struct DeckReadings {
  float input_db = -120.0f;
  float output_db = -120.0f;
  float output_peak_db = -120.0f;
  bool output_clip = false;
};

// The deck's compact IN and OUT pair.
void show_deck_meters(ui_core::Region& region, const DeckReadings& readings);

}  // namespace tessarynth

// The pitch monitor's body: a ring in the state colour (cyan in tune, amber out of tune),
// the note name large with a detail line beside it, and a row of register chips (Bass to
// Soprano) with the reading's register selected. Stateless. The plug-in's editor is always
// hosted and never shows it; it is kept as a widget for a host of its own.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui-core/color.hpp"
#include "ui-core/region.hpp"

namespace tessarynth {

enum class PitchReadoutState : std::uint8_t { Listening = 0, InTune = 2, OutOfTune = 3 };

struct PitchRegister {
  std::string_view name;  // catalogue key
  std::uint8_t low;
  std::uint8_t high;  // inclusive
};
inline constexpr std::array<PitchRegister, 5> kPitchRegisters{{
    {"Bass", 36, 47}, {"Bari", 48, 54}, {"Tenor", 55, 63}, {"Alto", 64, 71}, {"Soprano", 72, 88}}};

// The chip a MIDI note selects; none below 36 or above 88.
std::optional<std::size_t> pitch_register_of(int note) noexcept;

struct PitchReading {
  std::uint8_t note = 0;  // MIDI 0..127
};

struct PitchReadout {
  std::uint8_t state = 0;  // 2 in tune, 3 out of tune or no input, else listening
  ui_core::Color default_colour;
  ui_core::Color background;
  float dial_size = 96.0f;
  std::string_view main_text;
  std::optional<std::string_view> detail_text;
  std::string_view short_text;
  std::optional<PitchReading> reading;
};

// Cyan or amber made readable on the background for states 2 and 3; else the default.
ui_core::Color pitch_state_colour(const PitchReadout& readout) noexcept;
// The detail text when it fits max(available, 20) at 11 points, else the short text.
std::string_view pitch_detail_line(ui_core::Context& ctx, const PitchReadout& readout, float available);

void show_pitch_readout(ui_core::Region& region, const PitchReadout& readout);

}  // namespace tessarynth

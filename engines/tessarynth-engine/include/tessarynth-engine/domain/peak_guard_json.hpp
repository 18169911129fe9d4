// The JSON form of PeakGuardSettings, as the rack's presets and settings embed it:
// {"mode": "truePeak", "ceilingDb": .., "releaseMs": .., "holdMs": .., "adaptivePercent": ..}.
// "mode" is written only in true-peak mode; the four numbers always, in this order.
// Reading takes the keys in any order, a missing key keeps its default, and refuses an
// unknown or repeated key, a mode other than "live" and "truePeak" and a value of the wrong
// type, with the project's JSON error texts. The array form [mode, ceilingDb, releaseMs,
// holdMs, adaptivePercent] reads the same, trailing values left off keeping their defaults.
// Reading does not clamp: callers sanitise afterwards.
//
// Threads: pure functions and constant tables.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "fx-core/units/peak_guard.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace tessarynth_engine {

extern const project_core::JsonValueReader kPeakGuardSettingsReader;

std::expected<fx_core::PeakGuardSettings, project_core::JsonError> read_peak_guard_settings_json(
    std::string_view text);

// Writes the object as the value of the writer's current position.
void write_peak_guard_settings_json(project_core::JsonWriter& writer,
                                    const fx_core::PeakGuardSettings& settings);

}  // namespace tessarynth_engine

template <>
struct project_core::JsonRead<fx_core::PeakGuardSettings> {
  static constexpr const JsonValueReader& reader = tessarynth_engine::kPeakGuardSettingsReader;
};

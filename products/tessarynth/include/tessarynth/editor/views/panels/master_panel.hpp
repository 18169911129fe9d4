// The studio rail's output section: the master level (a slider when the panel is narrower
// than 260 points, else a knob beside the peak guard), the peak guard control, the OUT and
// IN meters and the gain reduction and peak read-outs. Keeps nothing between frames: a
// level change becomes requests that the editor turns into host gestures.
//
// Threads: the editor thread, inside the frame. Steady frames allocate nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "ui-core/region.hpp"

namespace tessarynth {

inline constexpr float kMasterWideMinWidth = 260.0f;
inline constexpr float kMasterLevelMin = -24.0f;
inline constexpr float kMasterLevelMax = 12.0f;

struct MasterPanelInputs {
  const tessarynth_engine::MasterState& master;
  float input_db = -60.0f;
  float output_db = -60.0f;
  float output_peak_db = -60.0f;
  float gain_reduction_db = 0.0f;
  bool output_clip = false;
  std::uint32_t sample_rate = 48000;
  std::optional<std::uint32_t> host_latency;  // as the host last reported it
};

struct MasterColumns {
  float lead = 0.0f;   // space before the first column
  float column = 0.0f; // width of each column
};
// Two columns of at most 168 with the spacing between, centred (rounded to 1/32 point).
MasterColumns master_columns(float width, float spacing) noexcept;
// clamp(W - 42, 64, 640).
float master_meter_length(float width) noexcept;

// "+1.5 dB", "0.0 dB", "-3.0 dB": the sign only above 0.0005.
std::string_view master_panel_level_text_into(std::span<char> out, float db);
// max(reduction, 0) with one decimal and " dB"; not finite reads "0.0 dB".
std::string_view gain_reduction_text_into(std::span<char> out, float reduction_db);
// "—" at or below -59 dBFS or not finite; else "-0.8 dBTP", "+0.2 dBFS". dBTP when the host
// reported a latency other than 0, or without a report when the guard mode is not 0.
std::string_view master_peak_text_into(std::span<char> out, float peak_db, std::uint8_t guard_mode,
                                       std::optional<std::uint32_t> host_latency);

struct LevelControlFlags {
  bool drag_started = false;
  bool changed = false;
  bool drag_stopped = false;
};
// Begin and level when a drag starts, the level on any other change, end when it stops.
void master_level_requests(const LevelControlFlags& flags, float level_db, std::vector<EditRequest>& requests);

// The OUT meter (clip from the engine's flag) and 3 points below it the IN meter.
void show_master_meters(ui_core::Region& region, float length, float output_db, float output_peak_db,
                        bool output_clip, float input_db);

void show_master_guard(ui_core::Region& region, const MasterPanelInputs& inputs, bool compact,
                       std::vector<EditRequest>& requests);

void show_master_panel(ui_core::Region& region, const MasterPanelInputs& inputs, std::vector<EditRequest>& requests);

}  // namespace tessarynth

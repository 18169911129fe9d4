// The lane plot: a strip below the canvas that shows one expression lane as a bar per note
// over the canvas's time window, lets the user pick the lane, and edits values by clicking
// or dragging. It changes nothing itself: it returns events for the application.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ui-core/region.hpp"
#include "velt-pitch-kit/canvas/canvas_records.hpp"
#include "velt-pitch-kit/records/lanes.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"

namespace velt_pitch_kit {

struct LanePlot {
  double window_start = 0.0;
  double window_length = 1.0;
  std::array<std::string_view, kLaneCount> lane_names{"Gain", "Formant", "Vibrato", "Drift", "Fine"};
  std::span<const NoteBlob> notes;
  double playhead = 0.0;
  ui_core::Id id;
  const Selection* selection = nullptr;  // none: nothing selected
  float label_width = 64.0f;
  LaneKind active_lane = LaneKind::Gain;
  bool editable = true;
};

// The plot with its playhead at max(t, 0) (NaN: 0).
LanePlot lane_plot_playhead(LanePlot plot, double t);

struct SelectLane {
  LaneKind lane = LaneKind::Gain;
};
// New values for the listed notes; commit false is a live preview during a drag.
struct LaneValues {
  std::vector<KeyValue> values;
  bool commit = false;
  LaneKind lane = LaneKind::Gain;
};
using LanePlotEvent = std::variant<SelectLane, LaneValues>;

// Draws the strip in `region` (max(available width, 180) by clamp(available height, 84,
// 200)) and returns the events of this frame in the order they arose. A drag's state lives
// in the toolkit's memory; switching lanes or turning editing off discards it uncommitted.
std::vector<LanePlotEvent> lane_plot_ui(ui_core::Region& region, const LanePlot& plot);

}  // namespace velt_pitch_kit

// The canvas's view state, owned by the application and kept between frames: zoom, offset,
// rows, tools, toggles and the drag in progress. Plain values; the mapping between seconds,
// pitches and points and the view operations are view/canvas_view.hpp's.
//
// Times are seconds (f64), pitches MIDI numbers (f32, fraction = cents / 100), screen values
// points (f32). The pitch axis spans MIDI 24 (bottom row) to 96 (top row).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "velt-pitch-kit/records/lanes.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"

namespace velt_pitch_kit {

inline constexpr int kLowPitch = 24;
inline constexpr int kTopPitch = 96;
inline constexpr int kPitchRows = kTopPitch - kLowPitch + 1;  // 73
inline constexpr double kMinZoom = 1.0;
inline constexpr double kMaxZoom = 24.0;
// The window the deepest zoom shows on a take longer than kMaxZoom times it.
inline constexpr double kDeepestWindow = 2.0;
inline constexpr float kMinRowHeight = 12.0f;
inline constexpr float kMaxRowHeight = 44.0f;
inline constexpr float kDefaultRowHeight = 22.0f;

// ---- drags in progress (one at a time) ----

struct DragEntry {
  BlobKey id = 0;
  float start = 0.0f;  // pitch or lane value when the drag began
};

// `by_id`: the positions of `entries` in the order of their ids (index_drag_entries), so that
// the painters find a note's entry in a drag of thousands of notes at once; when it does not
// match `entries` they are looked through one by one.
struct PitchDrag {
  std::vector<DragEntry> entries;
  BlobKey note = 0;   // the pressed note
  float delta = 0.0f;  // semitones
  float last_y = 0.0f;
  bool snap = false;
  bool fine = false;
  std::vector<std::uint32_t> by_id = {};
};

struct LaneDrag {
  std::vector<DragEntry> entries;
  BlobKey note = 0;
  float delta = 0.0f;
  float last_y = 0.0f;
  LaneKind lane = LaneKind::Gain;
  bool quick_adjust = false;  // started with Ctrl on the lane in force
  std::vector<std::uint32_t> by_id = {};
};

// Moving or resizing a note in time, with the neighbours that follow it; the retime gesture
// (canvas/retime.hpp) fills and updates it, the note preview reads it.
struct TimeDrag {
  bool prev_present = false;   // a touching previous neighbour follows the start
  BlobKey prev_id = 0;
  double prev_start = 0.0;
  double prev_end = 0.0;       // at gesture start
  double prev_natural = 0.0;
  bool next_present = false;   // a touching next neighbour follows the end
  BlobKey next_id = 0;
  double next_start = 0.0;     // at gesture start
  double next_end = 0.0;
  double next_natural = 0.0;
  bool free_next_present = false;  // another note starts at or after this note's end
  double free_next_start = 0.0;
  std::vector<DragEntry> pitch_list;  // an edge gesture's fall-back pitch drag
  BlobKey note_id = 0;
  double natural = 0.0;
  double free_prev_end = 0.0;  // latest end of another note before this one (0: none)
  float press_x = 0.0f;
  float press_y = 0.0f;
  double start0 = 0.0;
  double end0 = 0.0;
  double new_start = 0.0;
  double new_end = 0.0;
  bool left_edge = false;
  bool move_whole = false;
  bool ripple = false;         // later material shifts with the end; the next neighbour stays
  bool locked = false;         // stays a retime (no fall-back to a pitch drag)
};

struct MarkerDrag {
  std::uint64_t index = 0;
  double source_time = 0.0;
  double time = 0.0;
};

// The ruler's loop range being dragged: start where it began, end under the pointer.
struct RulerRange {
  double start = 0.0;
  double end = 0.0;
};

// The ruler's vertical zoom drag.
struct RulerZoom {
  double anchor = 0.0;  // 0..1 across the plot
  double zoom_at_press = 1.0;
  float press_y = 0.0f;
};

struct PanDrag {
  float last_x = 0.0f;
  float last_y = 0.0f;
};

struct ZoomDrag {
  double anchor = 0.0;
  double zoom_start = 1.0;
  float start_x = 0.0f;
  float start_y = 0.0f;
  float start_below_top = 0.0f;
  float row_start = kDefaultRowHeight;
};

using CanvasDrag = std::variant<PitchDrag, LaneDrag, TimeDrag, MarkerDrag, RulerRange, RulerZoom, PanDrag, ZoomDrag>;

struct MenuTarget {
  BlobKey note = 0;
  double time = 0.0;
};

struct StrokePoint {
  double time = 0.0;
  float pitch = 0.0f;
};

struct PencilStroke {
  std::vector<StrokePoint> points;
  BlobKey note = 0;
};

struct Marquee {
  float from_x = 0.0f;
  float from_y = 0.0f;
  float to_x = 0.0f;
  float to_y = 0.0f;
  bool additive = false;
};

// ---- the view ----

struct CanvasView {
  std::optional<MenuTarget> menu_target;
  std::optional<CanvasDrag> drag;
  std::optional<PencilStroke> stroke;
  std::optional<float> pending_centre_pitch;  // consumed by the next frame
  std::optional<float> pending_scroll_y;      // points; consumed by the next frame
  double zoom = 1.0;                          // 1..max_zoom(total)
  double offset = 0.0;                        // requested window start; clamped on use
  std::optional<Marquee> marquee;
  float row_height = kDefaultRowHeight;       // 12..44
  float scroll_y = 0.0f;                      // the plot's scroll offset last frame
  float plot_height = 360.0f;                 // the visible plot's height last frame
  bool snap_to_scale = false;
  bool alt_drag = false;
  bool show_spectrum = true;
  bool show_source_curve = true;
  bool show_curves = false;
  bool show_guide = true;
  bool auto_fitted = false;
  LaneKind active_lane = LaneKind::Formant;
  std::uint8_t tool = 0;  // 0 select, 1 pencil, 2 formant, 3 gain, 4 vibrato, 5 split, 6 glue, 7 retime, 8 pan
};

CanvasView canvas_view_new();

}  // namespace velt_pitch_kit

// Where a note is drawn: its previewed span and pitch while a drag runs, its blob rectangle,
// the note under a point and the edge zones of the retime gestures. Painters, hit tests and
// gestures all go through these, so a live drag is hit and drawn where it would land.
// Plain maths: nothing allocates or keeps state. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velt-pitch-kit/records/lanes.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {

// Where a note is shown this frame.
struct BlobPreview {
  double start = 0.0;
  double end = 0.0;
  float pitch = 60.0f;
};

// A blob's screen rectangle and the pitch it is drawn at.
struct BlobRect {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float pitch = 60.0f;
  float centre_y() const { return 0.5f * (y0 + y1); }
  float width() const { return x1 - x0; }
};

// The span and pitch of `note` with the drag's preview applied (pitch drag, fine-lane drag,
// time drag with its neighbours and ripple); any other drag or none leaves the stored values.
BlobPreview blob_preview(const NoteBlob& note, const CanvasDrag* drag, const ScaleMask& scale);
// Fills `by_id` with the positions of `entries` sorted by their ids.
void index_drag_entries(std::span<const DragEntry> entries, std::vector<std::uint32_t>& by_id);
// The entry of `id`: by a binary search over `by_id` when it indexes `entries`, else by a walk.
const DragEntry* find_drag_entry(std::span<const DragEntry> entries,
                                 std::span<const std::uint32_t> by_id, BlobKey id);
// Whether a pitch or lane drag carries `id` among the notes it moves.
bool drag_moves_note(const CanvasDrag* drag, BlobKey id);
// The lane value a lane drag of `lane` shows for `note` (clamped and quantised), else none.
std::optional<float> lane_preview_value(const NoteBlob& note, const CanvasDrag* drag, LaneKind lane);
// The lane value drawn: the drag's preview, else the stored field.
float effective_lane_value(const NoteBlob& note, const CanvasDrag* drag, LaneKind lane);
// L(g) = max(clamp(weight, 0.08, 1) * 10^(clamp(g, -24, 12) / 20), 0.04), capped at 1.55.
float note_loudness(const NoteBlob& note, float gain_db);

// The blob's rectangle: previewed span and pitch, half height from loudness and gain
// (7 .. 0.88 row heights), at least 10 points wide.
BlobRect blob_rect(const NoteBlob& note, const PlotGeometry& g, const CanvasDrag* drag, const ScaleMask& scale);
// Its left and right edges alone (x0 and x1 of blob_rect), without the loudness: walks over
// every note of a long take test these first.
struct BlobSpan {
  float x0 = 0.0f;
  float x1 = 0.0f;
};
BlobSpan blob_span(const NoteBlob& note, const PlotGeometry& g, const CanvasDrag* drag, const ScaleMask& scale);

// The topmost note under `at`: selected notes first (rectangles grown 4 left and right, 6 up
// and down), then all (grown 3 and 5), each walked from the last note to the first. Returns
// the note's index in `notes`.
std::optional<std::size_t> note_hit_index(std::span<const NoteBlob> notes,
                                          const Selection& selection, const PlotGeometry& g,
                                          const CanvasDrag* drag, const ScaleMask& scale,
                                          ui_core::Vec2 at);
std::optional<BlobKey> note_hit_test(std::span<const NoteBlob> notes, const Selection& selection,
                                     const PlotGeometry& g, const CanvasDrag* drag,
                                     const ScaleMask& scale, ui_core::Vec2 at);

// Which end of a blob a press or hover at `x` grabs.
enum class BlobEdge : std::uint8_t { none, start, end };
// Pitch tool: edges only on blobs at least 24 wide, zones clamp(0.22 width, 4.5, 9).
float pitch_tool_edge_zone(float blob_width);
// Retime tool: zones clamp(0.25 width, 7, 18).
float retime_tool_edge_zone(float blob_width);
// The edge within `zone` of x (the start edge wins when both are).
BlobEdge blob_edge_at(const BlobRect& r, float x, float zone);

// Leading points with time <= t + 0.015 s, respectively < t - 0.015 s: together they select
// a note's curve points with 15 ms of slack. `points` in ascending time.
std::size_t curve_points_end(std::span<const ContourPoint> points, double t);
std::size_t curve_points_start(std::span<const ContourPoint> points, double t);

// Consecutive notes are joined when their previewed gap lies in -0.02 .. 0.35 s.
bool notes_connected(const BlobPreview& first, const BlobPreview& second);

}  // namespace velt_pitch_kit

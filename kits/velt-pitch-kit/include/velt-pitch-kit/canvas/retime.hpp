// The retime gesture: moving a note or one of its edges in time, with touching neighbours
// dragged along, lengths kept between 1/4 and 4 times natural, snapping to free space, and
// the handles, join marks and edge hints that show it.
//
// Every clamp here takes ordered bounds. Where the neighbours' limits (or notes lying past
// the clip's end) leave no room, the bounds cross: the span then stays as last computed and
// the preview still goes out, so a gesture never jumps or reads undefined results.
// GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui-core/painter.hpp"
#include "velt-pitch-kit/canvas/canvas_records.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {

// A note's natural length: `natural_length` when finite and above 1e-4, else
// max(end - start, 0.001).
double note_natural_length(const NoteBlob& note);
// The shortest and longest a note of natural length n may become.
double retime_min_length(double natural);
double retime_max_length(double natural);

struct RetimeNeighbour {
  BlobKey id = 0;
  double start = 0.0;
  double end = 0.0;
  double natural = 0.0;
};
// The note ending within 8 ms of `note`'s start (latest end wins, later in the slice on a tie).
std::optional<RetimeNeighbour> adjacent_before(std::span<const NoteBlob> notes, const NoteBlob& note);
// The note starting within 8 ms of `note`'s end (earliest start wins, earlier on a tie).
std::optional<RetimeNeighbour> adjacent_after(std::span<const NoteBlob> notes, const NoteBlob& note);

struct FreeSpan {
  double free_prev_end = 0.0;  // latest end at or before the start (0: none)
  bool free_next_present = false;
  double free_next_start = 0.0;  // earliest start at or after the end
};
FreeSpan free_span_around(std::span<const NoteBlob> notes, const NoteBlob& note);

// The retime tool's press on `note` whose blob spans x0..x1: the start edge within
// clamp(0.25 width, 7, 18) of the left, the end edge likewise on the right, else the whole note.
TimeDrag begin_retime_gesture(std::span<const NoteBlob> notes, const NoteBlob& note, float blob_x0, float blob_x1,
                              float x, float y);
// The pitch tool's press in a note's edge zone: no neighbours, ripple on the end edge with
// alt*, and the targets kept for the fall-back pitch drag.
TimeDrag begin_edge_gesture(std::span<const NoteBlob> notes, const NoteBlob& note, bool left_edge,
                            std::vector<DragEntry> targets, float x, float y, bool alt);

// One dragged frame at (x, y): the new span under the limits; returns the preview (commit 0).
RetimeNote update_retime(TimeDrag& drag, const PlotGeometry& g, bool fine, bool alt, float x, float y, double total);
// The record of the drag's current span.
RetimeNote retime_record(const TimeDrag& drag, bool commit);

// Where material at time t lands while `drag` is a TimeDrag; t itself otherwise.
double retime_map_time(const std::optional<CanvasDrag>& drag, double t);
double retime_map_time(const TimeDrag& drag, double t);

// The dragged edges of the note `note` (blob rectangle `blob`) and the join marks where it
// meets free space; nothing unless `drag` is a TimeDrag of that note.
void paint_retime_handles(ui_core::Painter& p, const PlotGeometry& g, bool dark,
                          const CanvasDrag* drag, BlobKey note, ui_core::Rect blob);
// A vertical line at time t from 18 points above the blob to 18 below, inside the plot.
void paint_join_mark(ui_core::Painter& p, const PlotGeometry& g, double t, ui_core::Rect blob,
                     ui_core::Color colour);
// What a press would grab on the hovered note (tools 0 and 7), while no drag runs.
void paint_edge_hints(ui_core::Painter& p, std::span<const NoteBlob> notes, std::uint8_t tool,
                      bool alt, ui_core::Vec2 pointer, const NoteBlob& hovered, ui_core::Rect blob,
                      bool dark);

}  // namespace velt_pitch_kit

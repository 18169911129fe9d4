// The canvas's frame contract as records: the application builds a CanvasFrame from its state
// every frame, hands it with its CanvasView to pitch_canvas_ui (canvas/pitch_canvas.hpp), and
// gets back a CanvasOutput with the edits the user made, in the order they arose. The canvas
// never changes the document itself.
//
// The frame borrows the application's data for the call; nothing is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velt-pitch-kit/records/canvas_edit.hpp"
#include "velt-pitch-kit/records/lanes.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"

namespace velt_pitch_kit {

// The canvas's texts, English by default; the desktop view puts catalogue texts in.
enum class CanvasLabel : std::uint8_t {
  MenuSnap, MenuReset, MenuSplit, MenuMerge, MenuOctaveUp, MenuOctaveDown, MenuCopy, MenuPaste, MenuDelete,
  LaneGain, LaneFormant, LaneVibrato, LaneDrift, LaneFine, MenuReanalyze, EmptyHint, RulerCaption,
};
inline constexpr std::size_t kCanvasLabelCount = 17;
using CanvasLabels = std::array<std::string_view, kCanvasLabelCount>;
inline std::string_view label_of(const CanvasLabels& labels, CanvasLabel which) {
  return labels[static_cast<std::size_t>(which)];
}

// A spectrogram to draw behind the grid, frame-major: frame f holds entries f * bins up to
// f * bins + bins - 1. Bins are spaced linearly from lowest_hz (bin 0) to highest_hz. Levels
// below 0.14 are not drawn. A spectrum whose frames * bins overflows, or whose magnitudes
// are fewer than that, draws nothing.
struct CanvasSpectrum {
  std::span<const float> magnitudes;
  double start = 0.0;
  double end = 0.0;
  std::uint64_t frames = 0;
  std::uint64_t bins = 0;
  float lowest_hz = 0.0f;
  float highest_hz = 0.0f;
};

struct CanvasFrame {
  std::optional<TimeRange> loop_range;
  // The canvas's widget id (a ui_core::Id's value; canvas_frame_new hashes it from a text):
  // the root of the ids of everything the canvas keeps between frames.
  std::uint64_t id = 0;
  std::span<const NoteBlob> notes;
  std::span<const ContourPoint> contour_a;
  std::span<const ContourPoint> contour_b;
  std::span<const CurveSegment> curves;
  std::span<const GuideNote> guide;
  std::span<const CanvasWarpMarker> markers;
  const Selection* selection = nullptr;  // never null once built by canvas_frame_new
  CanvasLabels labels{};
  const CanvasSpectrum* grid_extra = nullptr;
  double total = 0.5;
  double playhead = 0.0;
  float min_height = 220.0f;
  ScaleMask scale_mask;
  Spelling spelling = Spelling::mixed;  // of the note names: the key's
  bool editable = true;
  bool paste_available = false;
  std::optional<bool> snap_override;
  std::optional<LaneKind> lane_override;
  // The zoom gesture of this frame (pinch); 1 when there is none. The desktop passes 1:
  // its toolkit reports no pinch.
  float zoom_gesture = 1.0f;
  // Draws every note and curve point even where they are finer than a pixel (pictures compare
  // the two); off, zoomed-out frames are drawn at pixel resolution.
  bool full_detail = false;
  // The application's count of changes to the borrowed data (notes, contours, curves, guide,
  // selection): while it and the view stay the same, the note and curve layers are drawn
  // from the last frame's tessellation. 0: unknown, drawn anew every frame.
  std::uint64_t revision = 0;
};

struct CanvasOutput {
  std::optional<BlobKey> hovered_note;
  std::vector<CanvasEdit> edits;
  std::optional<float> hover_pitch;  // present while the pointer is over the body
  double visible_start = 0.0;
  double visible_end = 0.0;
};

}  // namespace velt_pitch_kit

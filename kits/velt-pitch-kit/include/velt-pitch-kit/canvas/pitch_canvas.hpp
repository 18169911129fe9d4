// The pitch canvas's frame contract: the application builds a CanvasFrame from its state
// every frame, hands it with its CanvasView to pitch_canvas_ui, and gets back the edits the
// user made, in the order they arose. The canvas never changes the document itself.
//
// GUI thread only. The frame borrows the application's data for the call; nothing is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ui-core/region.hpp"
#include "velt-pitch-kit/canvas/grid.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"
#include "velt-pitch-kit/view/note_blob.hpp"
#include "velt-pitch-kit/view/scale_mask.hpp"

namespace velt_pitch_kit {

// The canvas's texts, English by default; the desktop view puts catalogue texts in.
enum class CanvasLabel : std::uint8_t {
  MenuSnap, MenuReset, MenuSplit, MenuMerge, MenuOctaveUp, MenuOctaveDown, MenuCopy, MenuPaste, MenuDelete,
  LaneGain, LaneFormant, LaneVibrato, LaneDrift, LaneFine, MenuReanalyze, EmptyHint, RulerCaption,
};
inline constexpr std::size_t kCanvasLabelCount = 17;
using CanvasLabels = std::array<std::string_view, kCanvasLabelCount>;
CanvasLabels canvas_default_labels();
inline std::string_view label_of(const CanvasLabels& labels, CanvasLabel which) {
  return labels[static_cast<std::size_t>(which)];
}

struct TimeRange {
  double start = 0.0;
  double end = 0.0;
  friend constexpr bool operator==(const TimeRange&, const TimeRange&) = default;
};

struct CanvasFrame {
  std::optional<TimeRange> loop_range;
  ui_core::Id id;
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

// The frame the desktop starts from: id from `id_source`, the notes, total max(total, 0.5),
// the shared empty selection, English labels, all pitch classes, editable.
CanvasFrame canvas_frame_new(std::string_view id_source, std::span<const NoteBlob> notes, double total);
// The frame with its playhead at max(t, 0) (NaN: 0).
CanvasFrame canvas_frame_playhead(CanvasFrame frame, double t);
// The process-wide empty selection.
const Selection& canvas_static_default();

// ---- edit records, kinds 2 to 19 ----

struct KeyPitch {
  BlobKey key = 0;
  float pitch = 0.0f;
  friend constexpr bool operator==(const KeyPitch&, const KeyPitch&) = default;
};
struct KeyValue {
  BlobKey key = 0;
  float value = 0.0f;
  friend constexpr bool operator==(const KeyValue&, const KeyValue&) = default;
};

struct SetSelection { Selection keys; };
struct Seek { double time = 0.0; };
struct PlayFrom { double time = 0.0; };
struct LoopRange { std::optional<TimeRange> range; };  // none: clear the loop
struct SetPitches { std::vector<KeyPitch> pitches; bool commit = false; };
struct SetLaneValues { std::vector<KeyValue> values; bool commit = false; LaneKind lane = LaneKind::Gain; };
struct CopyNoteSettings {};
struct PasteNoteSettings {};
struct SnapToScale { std::vector<BlobKey> keys; };
struct ResetNotes { std::vector<BlobKey> keys; };
struct DeleteNotes { std::vector<BlobKey> keys; };
struct SplitNote { BlobKey key = 0; double time = 0.0; };
struct MergeNotes { BlobKey key = 0; BlobKey next = 0; };
struct DrawPitch { std::vector<StrokePoint> points; BlobKey key = 0; bool commit = false; };
struct RetimeNote {
  bool prev_present = false;
  BlobKey prev_key = 0;
  double prev_start = 0.0;
  double prev_new_end = 0.0;
  bool next_present = false;
  BlobKey next_key = 0;
  double next_new_start = 0.0;
  double next_end = 0.0;
  BlobKey key = 0;
  double new_start = 0.0;
  double new_end = 0.0;
  bool ripple = false;
  bool commit = false;
};
struct MoveWarpMarker { std::uint64_t index = 0; double source_time = 0.0; double time = 0.0; bool commit = false; };
struct ReanalyzeNote { BlobKey key = 0; };
struct AuditionPitch { float pitch = 0.0f; };

// In kind order: the alternative at index i is kind i + 2.
using CanvasEdit = std::variant<SetSelection, Seek, PlayFrom, LoopRange, SetPitches, SetLaneValues, CopyNoteSettings,
                                PasteNoteSettings, SnapToScale, ResetNotes, DeleteNotes, SplitNote, MergeNotes, DrawPitch,
                                RetimeNote, MoveWarpMarker, ReanalyzeNote, AuditionPitch>;
inline constexpr std::uint8_t kFirstCanvasEditKind = 2;
inline std::uint8_t canvas_edit_kind(const CanvasEdit& edit) {
  return static_cast<std::uint8_t>(edit.index() + kFirstCanvasEditKind);
}
// Releases the owned list or set of kinds 2, 6, 7, 10, 11, 12 and 15; the others own nothing.
void drop_canvas_edit(CanvasEdit& edit);

struct CanvasOutput {
  std::optional<BlobKey> hovered_note;
  std::vector<CanvasEdit> edits;
  std::optional<float> hover_pitch;  // present while the pointer is over the body
  double visible_start = 0.0;
  double visible_end = 0.0;
};

// Lays out and draws the canvas in `ui`'s available space (ruler, plot with key column,
// scroll bars), applies the wheel, ruler and scroll-bar gestures to `view`, and returns the
// frame's edits.
CanvasOutput pitch_canvas_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view);
// The same into `out`, an output the application keeps from frame to frame: the last frame's
// edits are dropped and their storage reused, so a steady drag allocates nothing.
void pitch_canvas_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view, CanvasOutput& out);

}  // namespace velt_pitch_kit

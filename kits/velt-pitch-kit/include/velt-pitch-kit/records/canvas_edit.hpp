// The canvas's edit records, kinds 2 to 19: what the user did on the canvas, returned by the
// frame in the order it arose for the application to apply. Plain values; the canvas never
// changes the document itself.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "velt-pitch-kit/records/lanes.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "velt-pitch-kit/records/view_state.hpp"

namespace velt_pitch_kit {

struct TimeRange {
  double start = 0.0;
  double end = 0.0;
  friend constexpr bool operator==(const TimeRange&, const TimeRange&) = default;
};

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

}  // namespace velt_pitch_kit

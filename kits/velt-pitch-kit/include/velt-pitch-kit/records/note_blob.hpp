// The records the application hands the canvas each frame: notes, contour points, curve
// segments, guide notes and warp markers. Plain values; the canvas borrows them for a frame.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "velt-pitch-kit/records/lanes.hpp"

namespace velt_pitch_kit {

// The id under which the canvas shows and reports a note.
using BlobKey = std::uint64_t;
// The selection: an ordered set of note keys.
using Selection = std::set<BlobKey>;

struct NoteBlob {
  std::vector<float> levels;  // level envelope, evenly spread over the note (values up to 1)
  BlobKey id = 0;
  double start = 0.0;
  double end = 0.0;
  double natural_length = 0.0;  // not finite or at most 1e-4: end - start
  float detected_pitch = 60.0f;
  float pitch = 60.0f;          // not finite reads as 60
  float weight = 1.0f;          // 0..1, with the gain the blob's thickness
  float vibrato = 1.0f;
  float drift = 0.0f;
  float formant = 0.0f;         // semitones
  float gain = 0.0f;            // dB
  float fine = 0.0f;            // cents
};

// The stored value of a lane on a note (not clamped).
float note_lane_value(const NoteBlob& note, LaneKind lane);
// A note's pitch as drawn: 60 when not finite.
float note_pitch_or_60(const NoteBlob& note);

struct ContourPoint {
  std::uint32_t voiced = 0;  // 1: the point has a pitch; anything else is a gap
  float pitch = 0.0f;
  double time = 0.0;
  std::uint64_t extra = 0;   // the producer's; not read here
};

struct CurveItem {
  double start = 0.0;
  double end = 0.0;
  float pitch = 0.0f;
};

struct CurveSegment {
  std::span<const CurveItem> items;
  std::uint32_t colour = 0;  // premultiplied RGBA, 0xRRGGBBAA
  std::uint8_t emphasised = 0;
};

struct GuideNote {
  double start = 0.0;
  double end = 0.0;
  float pitch = 0.0f;
  std::uint8_t kind = 0;  // 0..2
};

struct CanvasWarpMarker {
  std::uint64_t index = 0;  // position in the clip's time map
  double source_time = 0.0;
  double time = 0.0;        // where it is shown and dragged
};

}  // namespace velt_pitch_kit

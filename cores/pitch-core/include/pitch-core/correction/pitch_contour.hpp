// PitchContour: the pitch trajectory of one source recording on its sample clock.
//
// Correction, resynthesis and harmony planning work on contours: the detected pitch of a
// source becomes a contour (one point per analysis frame of its PitchTrack), and the
// corrected curve of a clip is again a contour on the same clock. Lookups interpolate on
// the log-frequency (cents) scale between voiced points and hold a voiced point's pitch up
// to a following unvoiced point.
//
// Units: positions and `source_frames` are source frames at `source_rate` (Hz); pitches
// are Hz; spans are [start, end) source frames.
//
// Invariants (both constructors check them, every reader relies on them): point positions
// strictly increase and all lie below `source_frames`. An empty point list is valid. The
// pitch values themselves are not checked. Build a contour only through the two
// constructors below; a hand-assembled one must keep the invariants.
//
// Plain data without locking: copy it or share it read-only. All functions here are pure
// and may run on any thread; `pitch_at` does not allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"

namespace pitch_core {

// InvalidInput reason of both contour constructors.
inline constexpr std::string_view kInvalidContourReason =
    "invalid source-time pitch point order or extent";

// Largest cent difference between two pitches that still counts as the same pitch.
inline constexpr double kContourPitchToleranceCents = 0.005;

struct ContourPoint {
  std::optional<float> pitch;         // Hz; present exactly when voiced at this point
  std::uint64_t source_position = 0;  // source frame the point belongs to

  // Same position and voicing, and pitches that compare equal (NaN never does).
  friend bool operator==(const ContourPoint&, const ContourPoint&) = default;
};

struct PitchContour {
  std::vector<ContourPoint> points;  // strictly ascending source_position
  std::uint64_t source_frames = 0;   // frames of the source PCM described
  std::uint32_t source_rate = 0;     // Hz of that PCM

  // Same points (see contour_points_equal) and the same time base.
  friend bool operator==(const PitchContour&, const PitchContour&) = default;
};

// One point per track frame (its voiced `pitch` and `source_position`), with the track's
// source_frames and source_rate; then the invariants are checked. InvalidInput
// kInvalidContourReason on failure.
std::expected<PitchContour, PitchAnalysisError> pitch_contour_from_track(
    const PitchTrack& track);

// Wraps `points` unchanged after checking the invariants. InvalidInput
// kInvalidContourReason when the last point is at or past source_frames or positions do
// not strictly increase.
std::expected<PitchContour, PitchAnalysisError> pitch_contour_from_points(
    std::vector<ContourPoint> points, std::uint64_t source_frames, std::uint32_t source_rate);

// The pitch at a source frame, or nothing when `position` is at or past source_frames,
// before the first point, or at/after an unvoiced point. Between two voiced points the
// pitch moves geometrically (midway between 100 Hz and 400 Hz is 200 Hz); it is held when
// the next point is unvoiced or missing or has the same pitch, and exact on a point.
// A result that is not finite and positive as a 32-bit float is nothing.
std::optional<float> pitch_at(const PitchContour& contour, std::uint64_t position) noexcept;

// The same value for a caller whose positions mostly grow (a walk along the contour):
// `cursor` keeps the index of the last point found, and a later position is looked up from
// there onwards instead of among all points. Any cursor value works (0 to start).
std::optional<float> pitch_at(const PitchContour& contour, std::uint64_t position,
                              std::size_t& cursor) noexcept;

// Voiced runs of a track as ascending, non-overlapping spans: a run starts at a voiced
// frame's source_position and ends at the next unvoiced frame's position, or at
// source_frames after the last frame.
std::vector<SourceSpan> voiced_regions(const PitchTrack& track);

// Spans of the first contour's source [0, first.source_frames) where the two contours
// give audibly different pitch: both voiced and more than kContourPitchToleranceCents
// apart at the start or the last frame of an interval between consecutive points of
// either contour. Voiced against unvoiced is no difference. Ascending, non-overlapping,
// touching spans merged. Linear in the points of both contours.
std::vector<SourceSpan> differing_spans(const PitchContour& first, const PitchContour& second);

// Same points (position, voicing and pitches that compare equal; NaN never equal).
// `source_frames` and `source_rate` are not compared.
bool contour_points_equal(const PitchContour& a, const PitchContour& b) noexcept;

}  // namespace pitch_core

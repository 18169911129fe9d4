// TimeMap: the piecewise-linear map from the frames of a clip's source to the frames of
// its rendered timeline, and the marker edits the editor makes on it.
//
// Both coordinates are frames at the source's sample rate (the stretch changes duration,
// not rate). A map is an ordered list of `WarpMarker`s that always keeps two rules:
//   1. there is at least one marker, and the first is (0, 0);
//   2. each marker follows the one before it: source and render do not decrease, and
//      the two markers differ in at least one coordinate.
// A segment runs between two neighbouring markers. Both spans non-zero: audio is
// stretched or compressed. Zero render span: the source frames are dropped. Zero source
// span: render frames are inserted that no source frame maps to.
//
// The only ways to make a map are `time_map_from_markers` (which checks the rules), the
// identity and linear builders, and the edits below (which keep them); the markers can
// be read but not written from outside. Interpolations form their products and quotients
// in 128 bits and floor every quotient.
//
// Threads: a map is a plain value with no shared state. Const calls may run concurrently
// on the same map; edits need the caller's exclusive access. Nothing here is meant for
// the audio thread (copies and results allocate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "resample-core/stretch/stretch_error.hpp"

namespace resample_core {

// One point of a map: a source frame and the render frame it lands on.
struct WarpMarker {
  std::uint64_t source = 0;
  std::uint64_t render = 0;
  friend bool operator==(const WarpMarker&, const WarpMarker&) = default;
};

// A half-open range of frames [start, end).
struct FrameRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// A closed range of render frames [start, end]: both ends belong to it.
struct ChangedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ChangedRange&, const ChangedRange&) = default;
};

// Attack (transient) positions of a signal: ascending frame positions, the length of the
// signal in frames and its sample rate.
struct AttackList {
  std::vector<std::uint64_t> positions;
  std::uint64_t length = 0;
  std::uint32_t sample_rate = 0;
  friend bool operator==(const AttackList&, const AttackList&) = default;
};

class TimeMap {
 public:
  // The map of an empty clip: the single marker (0, 0). A moved-from map is this map too,
  // so no map is ever without its origin.
  TimeMap() noexcept = default;

  // The markers in order; never empty, and the first is (0, 0).
  std::span<const WarpMarker> markers() const noexcept {
    if (markers_.empty()) return {&kOrigin, 1};
    return markers_;
  }
  std::size_t size() const noexcept { return markers_.empty() ? 1 : markers_.size(); }

  friend bool operator==(const TimeMap& a, const TimeMap& b) noexcept;

 private:
  static constexpr WarpMarker kOrigin{0, 0};

  explicit TimeMap(std::vector<WarpMarker> markers) noexcept : markers_(std::move(markers)) {}

  // Empty stands for [(0, 0)]: that keeps default construction and moves allocation-free.
  // Every edit needs at least one inner or last marker besides the origin, so an edit
  // never meets the empty form.
  std::vector<WarpMarker> markers_;

  friend std::expected<TimeMap, StretchError> time_map_from_markers(
      std::vector<WarpMarker> markers);
  friend TimeMap time_map_linear(std::uint64_t source_length, std::uint64_t render_length);
  friend std::expected<std::size_t, StretchError> time_map_insert_marker(
      TimeMap& map, std::uint64_t source, std::uint64_t render);
  friend std::expected<void, StretchError> time_map_move_marker(TimeMap& map,
                                                                std::size_t index,
                                                                std::uint64_t source,
                                                                std::uint64_t render);
  friend std::expected<WarpMarker, StretchError> time_map_remove_marker(TimeMap& map,
                                                                        std::size_t index);
  friend std::expected<void, StretchError> time_map_retime_marker(TimeMap& map,
                                                                  std::size_t index,
                                                                  std::uint64_t render);
};

// --- Building -------------------------------------------------------------------------

// Takes the list over and makes it the map. Fails with InvalidMap when the list is empty,
// does not start at (0, 0), or has a marker that does not follow its predecessor; the
// list is released then.
std::expected<TimeMap, StretchError> time_map_from_markers(std::vector<WarpMarker> markers);

// The identity over `length` frames: time_map_linear(length, length).
TimeMap time_map_identity(std::uint64_t length);

// Markers (0, 0) and (source_length, render_length); only (0, 0) when both are 0.
TimeMap time_map_linear(std::uint64_t source_length, std::uint64_t render_length);

// --- Reading --------------------------------------------------------------------------

// Source and render position of the last marker.
std::uint64_t time_map_source_end(const TimeMap& map) noexcept;
std::uint64_t time_map_render_end(const TimeMap& map) noexcept;

// True when every marker has source equal to render.
bool time_map_is_identity(const TimeMap& map) noexcept;

// Fails with UnsupportedRatio (the segment's source start and end) for the first segment
// with non-zero source span S and render span R where R < ceil(S / 4) or S < ceil(R / 4).
// Segments with a zero span on either side pass. Edits do not run this; callers do before
// stretching and when they validate an edit.
std::expected<void, StretchError> time_map_check_ratio(const TimeMap& map) noexcept;

// The render frame that source frame `source` maps to. None past the source end, and
// none inside a segment that drops its source frames. The source end itself maps to the
// render end.
std::optional<std::uint64_t> time_map_source_to_render(const TimeMap& map,
                                                       std::uint64_t source) noexcept;

// The render ranges that source frames [start, end) cover, ordered; touching ranges are
// merged into one range. Dropped segments contribute nothing, and inserted render frames
// (zero source span) are never covered, so they split the result.
std::vector<FrameRange> time_map_render_spans(const TimeMap& map, std::uint64_t start,
                                              std::uint64_t end);

// The render range an edit from `old_map` to `new_map` touched: from the render position
// of the last marker of the common prefix to the first marker of the common suffix (or
// the larger render end when no suffix is shared). None for equal maps.
std::optional<ChangedRange> time_map_changed_range(const TimeMap& old_map,
                                                   const TimeMap& new_map) noexcept;

// Maps an attack list onto the render timeline: attacks at or past the source end, in
// dropped segments, or landing at or past the render end are left out, and attacks that
// fall together appear once. The result has the render end as its length and the list's
// sample rate. Fails with SourceFormat when the map's source end differs from the list's
// length, and with Capacity when the result cannot be allocated.
std::expected<AttackList, StretchError> time_map_transients_to_render(const TimeMap& map,
                                                                      const AttackList& attacks);

// --- Editing (in place; a failed edit leaves the map unchanged) ------------------------

// Inserts (source, render) at its sorted place (by source, then render) and returns its
// index. InvalidMarker unless the place is strictly inside the map (never before the
// origin or after the last marker) and the marker follows its new predecessor and is
// followed by its new successor. Capacity if the map cannot grow.
std::expected<std::size_t, StretchError> time_map_insert_marker(TimeMap& map,
                                                                std::uint64_t source,
                                                                std::uint64_t render);

// Replaces inner marker `index` (neither the first nor the last) with (source, render).
// InvalidMarker for any other index or when the new marker breaks the order with either
// neighbour.
std::expected<void, StretchError> time_map_move_marker(TimeMap& map, std::size_t index,
                                                       std::uint64_t source,
                                                       std::uint64_t render);

// Removes and returns inner marker `index`. InvalidMarker for the first or last marker or
// an index past the end.
std::expected<WarpMarker, StretchError> time_map_remove_marker(TimeMap& map,
                                                               std::size_t index);

// Moves marker `index` (any but the first; the last is allowed) to render position
// `render` and shifts every later marker by the same amount, so later segments keep
// their spans. InvalidMarker for index 0, an index past the end, or a render position
// before the previous marker's (or equal to it when the sources are equal too).
// Capacity when the render end would pass 2^64 - 1.
std::expected<void, StretchError> time_map_retime_marker(TimeMap& map, std::size_t index,
                                                         std::uint64_t render);

}  // namespace resample_core

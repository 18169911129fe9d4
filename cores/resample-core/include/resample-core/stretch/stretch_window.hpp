// Stretch windows: the plan for rendering one render window of a clip's time map.
//
// `render_stretch_window` cuts the map segments that touch the window into
// `StretchPiece`s: segments whose source and render spans are equal become direct pieces,
// and a stretched segment is split around each attack it can keep unstretched (1 ms before
// to 10 ms after the attack becomes a direct piece, so consonants stay crisp), as long as
// the stretch on both sides stays within 1/4..4 times. A segment following a dropped or
// inserted stretch fades in; one followed by such a stretch fades out. The plan also says
// which source frames rendering the window reads (the support), so the caller can fetch
// just those, and how far into the source the attack list was consulted.
//
// After an edit, `stretch_window_changes` compares the old and new plan (plus the source
// ranges whose audio changed) and returns the render ranges that must be rendered again.
//
// Threads: plans are immutable values; several spans of one plan may be rendered at once
// (wsola_stretch.hpp). The cancel check is called from the planning thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "resample-core/stretch/stretch_error.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "resample-core/stretch/wsola_settings.hpp"
#include "resample-core/stretch/wsola_stretch.hpp"

namespace resample_core {

struct StretchWindow {
  std::vector<StretchPiece> pieces;  // render order; each intersects the window
  std::uint64_t source_length = 0;   // the map's source end
  std::uint64_t render_start = 0;    // the window [render_start, render_end)
  std::uint64_t render_end = 0;
  std::uint64_t support_start = 0;   // source frames the render reads; 0, 0 without pieces
  std::uint64_t support_end = 0;
  std::uint64_t attack_extent = 0;   // attacks consulted below this source frame (whole ms)
  std::uint32_t sample_rate = 0;
  friend bool operator==(const StretchWindow&, const StretchWindow&) = default;
};

// Plans render frames [start, end) of `map`. The caller first checks that the attack
// list's rate equals `settings.sample_rate` (SourceFormat otherwise). Fails with
// SourceFormat when the map's source end differs from the attack list's length,
// RenderRange when the window is reversed or ends past the map's render end,
// UnsupportedRatio for the first segment outside 1/4..4 times, Cancelled when asked
// (polled every 32 segments and every 32 attacks of a segment).
std::expected<StretchWindow, StretchError> render_stretch_window(const AttackList& attacks,
                                                                 const TimeMap& map,
                                                                 std::uint64_t start,
                                                                 std::uint64_t end,
                                                                 const WsolaSettings& settings,
                                                                 CancelCheck cancel);

// The render range a span of this window may be rendered from: [render start, render end]
// (`end` included as a span end). RenderRange when it is not ordered. Spans passed to
// `render_wsola_span` must lie inside it; the caller checks that.
std::expected<FrameRange, StretchError> stored_output_selection(const StretchWindow& window);

// The render ranges (ordered, merged, cut to the window) whose output differs between
// `old_window` and `new_window`, given the source ranges whose audio changed. A piece
// present in both plans is re-rendered only where changed source reaches it: a direct
// piece just over the changed frames, a stretched piece whole. Pieces found in one plan
// only are re-rendered whole. SourceFormat when the plans differ in rate, source length
// or window, or a changed range is reversed or ends past the source; Cancelled when asked.
std::expected<std::vector<FrameRange>, StretchError> stretch_window_changes(
    const StretchWindow& old_window, const StretchWindow& new_window,
    std::span<const FrameRange> changed_source, CancelCheck cancel);

}  // namespace resample_core

// Clip render windows: the piece of one clip a render asks for, held in three clocks at
// once: the requested frames at the request's rate, the clip's render timeline at the
// clip's own rate, and the source frames the time stretch reads to produce them.
//
// A window is planned (`plan_clip_window`), then rendered from prepared source PCM whose
// first frame is the window's `source_start` (`render_window_direct`). Rendered windows
// are cached; `render_window_region` serves a request from a cached window and prepares
// only the missing head and tail.
//
// Positions are u64 frames counted from the clip's start; ranges are [start, end). A
// reversed range inside a window is a programming error, never a user error; it is still
// reported as InvalidInput "ordered clip window", so a broken caller fails its render
// instead of ending the program.
//
// Threads: planning and the direct render run on the caller's render thread; only the
// block-wise stretch render fans out on the render pool. Shared inputs are read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "merrow-engine/context/render_pool.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "resample-core/resample/window.hpp"
#include "resample-core/stretch/stretch_window.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "resample-core/stretch/wsola_settings.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kOrderedClipWindowText = "ordered clip window";
inline constexpr std::string_view kSelectionPrecedesSourceText =
    "PCM selection precedes its source";

// What a caller asks for: render frames [start, end) of the clip at `rate` Hz.
struct WindowRequest {
  std::uint32_t rate = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct ClipWindow {
  std::optional<resample_core::WsolaSettings> stretch;     // present iff the map warps
  std::optional<resample_core::StretchWindow> stretched;   // present iff stretch is
  std::uint64_t source_start = 0;  // source frames the window reads
  std::uint64_t source_end = 0;
  std::uint64_t render_start = 0;  // the window on the render timeline at the clip rate
  std::uint64_t render_end = 0;
  std::optional<resample_core::ResampleWindowPlan> resampling;  // absent at equal rates
  std::uint64_t requested_frames = 0;  // at the request rate
};

// Where the planner gets the attack list that keeps transients whole. When `high_water`
// is given, the planner raises it to the furthest source frame the window needed.
struct StretchSource {
  std::shared_ptr<const resample_core::AttackList> attacks;
  std::uint64_t* high_water = nullptr;
};

// Prepared PCM handed to the renderers: owned, or shared with the caller (a cached value).
using PreparedPcm =
    std::variant<pcm_core::AudioBuffer, std::shared_ptr<const pcm_core::AudioBuffer>>;

// Nothing when start <= end, else InvalidInput "ordered clip window".
std::expected<void, EngineError> check_ordered_window(std::uint64_t start, std::uint64_t end);

// Rate mapping of a request to the clip rate, bounded by the map's render end. Sets
// render_start/end, resampling and requested_frames; no stretch. ResampleWindow errors; a
// reversed request at the clip rate is InvalidInput "ordered clip window".
std::expected<ClipWindow, EngineError> map_window_request(std::uint32_t clip_rate,
                                                          const resample_core::TimeMap& map,
                                                          const WindowRequest& request);

// Plans the stretch of an already rate-mapped window with `attacks` (Stretch errors;
// rate mismatch is SourceFormat before any work).
std::expected<void, EngineError> plan_window_stretch(ClipWindow& window,
                                                     std::uint32_t clip_rate,
                                                     const resample_core::TimeMap& map,
                                                     const resample_core::AttackList& attacks,
                                                     const sync_core::CancelToken& cancel);

// The whole planner: rate, identity, stretch setup, stretch render.
std::expected<ClipWindow, EngineError> plan_clip_window(std::uint32_t clip_rate,
                                                        const resample_core::TimeMap& map,
                                                        const WindowRequest& request,
                                                        const StretchSource& stretch_source,
                                                        const sync_core::CancelToken& cancel);

// Renders a planned window from PCM whose first frame is `window.source_start`; the result
// is at the request rate and always owned.
std::expected<pcm_core::AudioBuffer, EngineError> render_window_direct(
    const ClipWindow& window, PreparedPcm prepared, const resample_core::TimeMap& map,
    RenderPool& pool, const sync_core::CancelToken& cancel);

// (start - origin, end - origin) when origin <= start <= end, else InvalidInput
// "PCM selection precedes its source".
std::expected<std::pair<std::uint64_t, std::uint64_t>, EngineError> relative_selection(
    std::uint64_t start, std::uint64_t end, std::uint64_t origin);

// Frames [start, end) of a rendered window whose first frame is `origin`; the whole buffer
// comes back as the same shared buffer, without a copy.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> slice_rendered_window(
    std::shared_ptr<const pcm_core::AudioBuffer> rendered, std::uint64_t origin,
    std::uint64_t start, std::uint64_t end);

// A cached rendered window [start, end) with its PCM.
struct CachedWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::shared_ptr<const pcm_core::AudioBuffer> pcm;
};

using PrepareRange =
    std::function<std::expected<pcm_core::AudioBuffer, EngineError>(std::uint64_t start,
                                                                    std::uint64_t end)>;

// Request [start, end) from a cached window and fresh head and tail pieces; a reversed
// request is InvalidInput "ordered clip window".
std::expected<pcm_core::AudioBuffer, EngineError> render_window_region(
    std::uint64_t start, std::uint64_t end, const CachedWindow& cached,
    const PrepareRange& prepare);

// A copy of the ranges; InvalidInput "ordered clip window" when one is reversed.
std::expected<std::vector<std::pair<std::uint64_t, std::uint64_t>>, EngineError>
ordered_window_ranges(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);

}  // namespace merrow_engine

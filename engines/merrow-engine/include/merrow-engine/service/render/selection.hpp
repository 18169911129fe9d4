// Render selection: which clips and which harmony voices of a project sound in the range a
// project render asks for, on the project clock (the project's render rate).
//
// Threads: pure functions over a project the caller holds; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/render/voice_render.hpp"

namespace merrow_engine {

inline constexpr std::string_view kUnknownTrackOrClipText = "unknown project track or clip";
inline constexpr std::string_view kClipAssetAbsentText = "clip asset is absent";
inline constexpr std::string_view kClipNotOnTrackText =
    "selected clip does not belong to the selected track";
inline constexpr std::string_view kEmptyRenderRangeText =
    "project render needs a nonempty output range";
inline constexpr std::string_view kSelectHarmonyVoiceText =
    "select a corrected clip and an existing harmony voice";
inline constexpr std::string_view kMeteringOutsideText = "metering range is outside the render";

struct FrameSpan64 {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// What a project render is asked for.
struct ProjectRenderRequest {
  std::optional<FrameSpan64> range;  // absent: 0 to the selection's last end
  std::optional<std::uint64_t> voice;  // render only this harmony voice of `clip`
  std::optional<TrackId> track;
  std::optional<ClipId> clip;
  bool lead_only = false;
  RenderSource source = RenderSource::Corrected;
  std::optional<RenderQuality> quality;  // absent: the project's
  // The mix comes back mono when its two sides are the same bits in every frame, as
  // pcm_core::fold_identical_stereo leaves it, without a stereo copy of the whole mix.
  bool fold_identical_stereo = false;
};

struct SelectedClip {
  const Track* track = nullptr;
  const Clip* clip = nullptr;
  const AudioAsset* asset = nullptr;
  std::uint64_t extent_start = 0;  // the clip on the project clock
  std::uint64_t extent_end = 0;
  std::uint64_t timeline_start = 0;  // with its harmony voices when they are included
  std::uint64_t timeline_end = 0;
};

struct RenderSelection {
  std::vector<SelectedClip> clips;  // track order, then clip order
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t last_end = 0;  // over every clip considered, before mute and solo
  bool include_harmony = false;
};

// The clips of the request's range, muted and un-soloed tracks left out (unless a voice is
// named). InvalidInput with the texts above; extent failures as Project errors.
std::expected<RenderSelection, EngineError> select_render_clips(const Project& project,
                                                                const ProjectRenderRequest& request);

// The harmony voices of `clip` that sound in [start, end): each overlap relative to the
// voice's own start and its first frame on the project clock. Empty unless `include`.
std::expected<std::vector<VoiceExtent>, EngineError> select_voice_extents(
    const Clip& clip, const AudioAsset& asset, std::uint64_t clip_start,
    std::uint64_t clip_end, const ProjectRenderRequest& request, std::uint64_t start,
    std::uint64_t end, std::uint32_t project_rate, bool include);

}  // namespace merrow_engine

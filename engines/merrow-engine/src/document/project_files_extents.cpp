/*
 * Computes the half-open span of project frames that a clip occupies, from its start to its end.
 * Clip length is converted from the asset's sample rate to the render rate, added to the clip's
 * position, and then widened on both sides by the largest voice offsets. Each step passes overflow
 * back as an error instead of letting a value wrap. The last function looks up the clip's asset
 * for the rates and appends the widened span to a caller's list.
 */
#include "merrow-engine/document/project_files_extents.hpp"

#include <algorithm>
#include <optional>

#include "pcm-core/numeric.hpp"

namespace merrow_engine {

namespace {

// Rounds half up; nothing when the result does not fit in 64 bits.
std::optional<std::uint64_t> to_render_clock(std::uint64_t frames, std::uint32_t source_rate,
                                             std::uint32_t render_rate) {
  if (source_rate == 0) return std::nullopt;
  // The product needs 128 bits because 64-bit frames times a 32-bit rate can exceed 64. Adding
  // half the divisor rounds: 1 frame from 96000 to 48000 gives (48000 + 48000) / 96000 = 1, so an
  // exact half goes up.
  const pcm_core::u128 scaled = static_cast<pcm_core::u128>(frames) * render_rate + source_rate / 2;
  return pcm_core::narrow_u128<std::uint64_t>(scaled / source_rate);
}

}  // namespace

std::expected<FrameExtent, ProjectError> clip_render_extent(const Clip& clip,
                                                            std::uint32_t source_rate,
                                                            std::uint32_t render_rate) {
  // The last marker holds the clip's length in source-rate frames. Calling back() requires at
  // least one marker.
  const std::uint64_t render_length = clip.time_map.markers().back().render;
  const auto duration = to_render_clock(render_length, source_rate, render_rate);
  if (!duration) return std::unexpected(ProjectError::invalid("clip duration overflows the render clock"));
  // Only the length is converted; the position is already counted in render frames.
  const auto end = pcm_core::checked_add<std::uint64_t>(clip.position, *duration);
  if (!end) return std::unexpected(ProjectError::invalid("clip placement overflows the render clock"));
  return FrameExtent{clip.position, *end};
}

std::expected<FrameExtent, ProjectError> clip_timeline_extent(const Clip& clip,
                                                              std::uint32_t source_rate,
                                                              std::uint32_t render_rate) {
  auto extent = clip_render_extent(clip, source_rate, render_rate);
  // An empty clip is returned as it is, so voice offsets cannot give it a length.
  if (!extent || extent->start == extent->end) return extent;

  // Magnitudes in unsigned arithmetic: negating the smallest int64 is undefined.
  std::uint64_t lead = 0;
  std::uint64_t trail = 0;
  for (const pitch_core::VoiceSpec& voice : clip.voices) {
    const std::int64_t offset = voice.settings.offset_frames;
    if (offset < 0) {
      lead = std::max(lead, std::uint64_t{0} - static_cast<std::uint64_t>(offset));
    } else {
      trail = std::max(trail, static_cast<std::uint64_t>(offset));
    }
  }
  const auto lead_render = to_render_clock(lead, source_rate, render_rate);
  if (!lead_render) return std::unexpected(ProjectError::invalid("harmony offset overflows the project clock"));
  const auto trail_render = to_render_clock(trail, source_rate, render_rate);
  // A failed conversion and a failed addition both end up as an empty value, so one check covers
  // them.
  const auto end = trail_render ? pcm_core::checked_add(extent->end, *trail_render) : std::nullopt;
  if (!end) return std::unexpected(ProjectError::invalid("harmony placement overflows the project clock"));
  // Clamps at the project start: a clip at 100 with a lead of 480 starts at 0.
  const std::uint64_t start = extent->start > *lead_render ? extent->start - *lead_render : 0;
  if (*end < start) return std::unexpected(ProjectError::invalid("invalid lead and harmony extent"));
  return FrameExtent{start, *end};
}

std::expected<void, ProjectError> clip_change_extent(std::vector<FrameExtent>& changes,
                                                     const Project& project, const Clip& clip) {
  const auto asset = std::find_if(project.assets.begin(), project.assets.end(),
                                  [&](const AudioAsset& a) { return a.id == clip.asset; });
  // A clip whose asset is not in the project adds no extent and still counts as success.
  if (asset == project.assets.end()) return {};
  auto extent = clip_timeline_extent(clip, asset->sample_rate, project.render.sample_rate);
  if (!extent) return std::unexpected(std::move(extent.error()));
  changes.push_back(*extent);
  return {};
}

}  // namespace merrow_engine

/*
 * Decides which clips and harmony voices a render includes, and which frames of each.
 * select_render_clips validates the request, collects the candidate clips with their extents at
 * the project rate, settles the render range and then filters by overlap, mute and solo.
 * select_voice_extents does the same for the voices of one clip. In both, a voice named in the
 * request is rendered whatever the mute and solo flags say.
 */
#include "merrow-engine/service/render/selection.hpp"

#include <algorithm>
#include <string>

#include "merrow-engine/document/project_files_extents.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/service/render/mixdown.hpp"

namespace merrow_engine {
namespace {

EngineError selection_invalid(std::string_view text) {
  return EngineError::invalid_input(std::string(text));
}

const AudioAsset* asset_of(const Project& project, const AssetId& id) {
  for (const auto& a : project.assets) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Finds the clip only if it also holds the voice. The search stops at the first clip with the id,
// so a null result means either the clip or the voice is absent.
const Clip* clip_with_voice(const Project& project, const ClipId& clip, std::uint64_t voice) {
  for (const auto& t : project.tracks) {
    for (const auto& c : t.clips) {
      if (c.id != clip) continue;
      for (const auto& v : c.voices) {
        if (v.id == voice) return &c;
      }
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<RenderSelection, EngineError> select_render_clips(const Project& project,
                                                                const ProjectRenderRequest& request) {
  RenderSelection out;
  // Harmony belongs to the corrected source alone. Naming a voice there also needs its clip and
  // excludes lead_only; with any other source a named voice is refused.
  if (request.source == RenderSource::Corrected) {
    if (!request.voice) {
      out.include_harmony = !request.lead_only;
    } else {
      if (!request.clip || request.lead_only ||
          clip_with_voice(project, *request.clip, *request.voice) == nullptr) {
        return std::unexpected(selection_invalid(kSelectHarmonyVoiceText));
      }
      out.include_harmony = true;
    }
  } else if (request.voice) {
    return std::unexpected(selection_invalid(kSelectHarmonyVoiceText));
  }

  const Track* named = request.track ? find_track(project, *request.track) : nullptr;
  if (request.track && named == nullptr) {
    return std::unexpected(selection_invalid(kUnknownTrackOrClipText));
  }
  if (request.clip && find_clip(project, *request.clip) == nullptr) {
    return std::unexpected(selection_invalid(kUnknownTrackOrClipText));
  }

  // Solo counts only among the tracks the request covers. If track B is soloed, a request naming
  // track A still renders A, while a request for the whole project leaves A out.
  bool solo = false;
  for (const auto& t : project.tracks) {
    if (named == nullptr || &t == named) solo = solo || t.solo;
  }

  const std::uint32_t rate = project.render.sample_rate;
  std::vector<SelectedClip> all;
  for (const auto& t : project.tracks) {
    if (named != nullptr && &t != named) continue;
    for (const auto& c : t.clips) {
      if (request.clip && c.id != *request.clip) continue;
      const AudioAsset* asset = asset_of(project, c.asset);
      if (asset == nullptr) return std::unexpected(selection_invalid(kClipAssetAbsentText));
      auto extent = clip_render_extent(c, asset->sample_rate, rate);
      if (!extent) return std::unexpected(EngineError::from(std::move(extent.error())));
      FrameExtent timeline = *extent;
      // Voices can be offset from their clip, so with harmony on the wider timeline extent drives
      // the default range and the overlap test. The clip's own extent is still kept in the entry.
      if (out.include_harmony) {
        auto widened = clip_timeline_extent(c, asset->sample_rate, rate);
        if (!widened) return std::unexpected(EngineError::from(std::move(widened.error())));
        timeline = *widened;
      }
      all.push_back({&t, &c, asset, extent->start, extent->end, timeline.start, timeline.end});
      // Measured before mute and solo are applied, so a muted clip still lengthens the default
      // range.
      out.last_end = std::max(out.last_end, timeline.end);
    }
  }
  // The clip exists, as checked above, but it is on a track other than the named one.
  if (request.clip && all.empty()) return std::unexpected(selection_invalid(kClipNotOnTrackText));

  out.start = request.range ? request.range->start : 0;
  out.end = request.range ? request.range->end : out.last_end;
  if (out.start == out.end) return std::unexpected(selection_invalid(kEmptyRenderRangeText));

  for (const auto& s : all) {
    // Extents are half open: a clip ending at frame 100 does not overlap a range starting at 100.
    if (!(s.timeline_start < out.end && out.start < s.timeline_end)) continue;
    if (!request.voice && (s.track->mute || (solo && !s.track->solo))) continue;
    out.clips.push_back(s);
  }
  return out;
}

std::expected<std::vector<VoiceExtent>, EngineError> select_voice_extents(
    const Clip& clip, const AudioAsset& asset, std::uint64_t clip_start,
    std::uint64_t clip_end, const ProjectRenderRequest& request, std::uint64_t start,
    std::uint64_t end, std::uint32_t project_rate, bool include) {
  std::vector<VoiceExtent> out;
  if (!include) return out;
  const bool any_solo = std::any_of(clip.voices.begin(), clip.voices.end(),
                                    [](const auto& v) { return v.settings.mix.solo; });
  // Signed 128-bit arithmetic, because a negative offset can place a voice before frame 0, where
  // unsigned values would wrap.
  const pcm_core::i128 length = static_cast<pcm_core::i128>(clip_end - clip_start);
  for (const auto& voice : clip.voices) {
    if (request.voice) {
      if (voice.id != *request.voice) continue;
    } else if (voice.settings.mix.mute || (any_solo && !voice.settings.mix.solo)) {
      continue;
    }
    auto offset = convert_harmony_offset(voice.settings.offset_frames, asset.sample_rate, project_rate);
    if (!offset) return std::unexpected(std::move(offset.error()));
    const pcm_core::i128 voice_start = static_cast<pcm_core::i128>(clip_start) + *offset;
    const pcm_core::i128 voice_end = voice_start + length;
    const pcm_core::i128 from = std::max<pcm_core::i128>(voice_start, start);
    const pcm_core::i128 to = std::min<pcm_core::i128>(voice_end, end);
    if (from >= to) continue;
    // The first two values count from the voice's own start, the third is the timeline position.
    // For a clip at 1000 to 5000, an offset of -1500 and a range of 0 to 4000, the voice spans
    // -500 to 3500, so this stores 500, 4000 and 0.
    out.push_back(VoiceExtent{static_cast<std::uint64_t>(from - voice_start),
                              static_cast<std::uint64_t>(to - voice_start),
                              static_cast<std::uint64_t>(from), voice});
  }
  return out;
}

}  // namespace merrow_engine

/*
 * Finds tracks, clips and assets by id with linear scans that return the first match. The results
 * point into the project, so they must not be used after its lists change.
 */
#include "merrow-engine/document/project_lookup.hpp"

namespace merrow_engine {

const Track* find_track(const Project& project, const TrackId& id) noexcept {
  for (const Track& track : project.tracks) {
    if (track.id == id) return &track;
  }
  return nullptr;
}

const Clip* find_clip(const Project& project, const ClipId& id) noexcept {
  return find_clip_on_track(project, id).clip;
}

// Returns the clip with its owning track, or a value-initialised result if no track has it.
ClipOnTrack find_clip_on_track(const Project& project, const ClipId& id) noexcept {
  for (const Track& track : project.tracks) {
    for (const Clip& clip : track.clips) {
      if (clip.id == id) return {&track, &clip};
    }
  }
  return {};
}

const AudioAsset* find_asset(const Project& project, const AssetId& id) noexcept {
  for (const AudioAsset& asset : project.assets) {
    if (asset.id == id) return &asset;
  }
  return nullptr;
}

}  // namespace merrow_engine

// Finding a project's tracks, clips and assets by id. Beside the project tree rather than in
// the session's checks so that the document layer (the MIDI export) finds clips the same way
// as the session, the API and the views.
//
// Each returns the first match in list order, or null; a committed project has no duplicate
// ids, so that is the only match.
//
// Threads: pure functions; the pointers live as long as the project.
#pragma once

#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/project_tree.hpp"

namespace merrow_engine {

// A clip and the track that holds it; both null when the clip is on no track.
struct ClipOnTrack {
  const Track* track = nullptr;
  const Clip* clip = nullptr;
};

const Track* find_track(const Project& project, const TrackId& id) noexcept;
// The clip with this id on any track.
const Clip* find_clip(const Project& project, const ClipId& id) noexcept;
ClipOnTrack find_clip_on_track(const Project& project, const ClipId& id) noexcept;
const AudioAsset* find_asset(const Project& project, const AssetId& id) noexcept;

}  // namespace merrow_engine

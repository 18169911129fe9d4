/*
 * Builds the insert sources through which a render runs each track's plug-ins. The export source
 * works from captures taken up front, while the live one goes to the shared registry at each call.
 */
#include "export_inserts.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "merrow-engine/infrastructure/plugins/plugin_inserts.hpp"

namespace merrow {

namespace me = merrow_engine;

std::expected<std::optional<me::InsertSource>, me::EngineError> capture_export_inserts(
    const std::optional<me::SharedTrackRegistry>& registry, const me::Project& project) {
  // The optional may be empty or hold a null registry; both must be ruled out before the double
  // dereference below.
  if (!registry || *registry == nullptr) return std::optional<me::InsertSource>{};
  std::vector<me::TrackId> tracks;
  tracks.reserve(project.tracks.size());
  for (const me::Track& track : project.tracks) tracks.push_back(track.id);
  // Tracks are captured in one call, and its failure ends the export instead of leaving inserts
  // out.
  auto captured = me::capture_inserts_for_export(**registry, tracks);
  if (!captured) return std::unexpected(std::move(captured.error()));
  // Shared by the copies of the source the render makes; read-only from here on.
  auto captures = std::make_shared<const me::ExportCaptures>(std::move(*captured));
  me::InsertSource source;
  source.mode = me::InsertMode::Export;
  source.process = [captures](const me::TrackId& track, const pcm_core::AudioBuffer& buffer) {
    return me::process_track_insert_for_export(*captures, track, buffer);
  };
  return std::optional<me::InsertSource>(std::move(source));
}

std::optional<me::InsertSource> live_inserts(const std::optional<me::SharedTrackRegistry>& registry) {
  if (!registry || *registry == nullptr) return std::nullopt;
  // The callbacks hold this copy, so they do not depend on the caller's optional staying alive.
  me::SharedTrackRegistry shared = *registry;
  me::InsertSource source;
  source.mode = me::InsertMode::Live;
  source.is_active = [shared](const me::TrackId& track) {
    return me::track_insert_is_active(*shared, track);
  };
  source.process = [shared](const me::TrackId& track, const pcm_core::AudioBuffer& buffer)
      -> std::expected<std::optional<pcm_core::AudioBuffer>, me::EngineError> {
    return me::process_track_insert(*shared, track, buffer);
  };
  return source;
}

}  // namespace merrow

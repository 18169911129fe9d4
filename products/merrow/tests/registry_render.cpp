/*
 * Renders a whole project through the engine, which gets two callbacks that look up and run a
 * track's insert in the shared registry. A null registry leaves the insert source empty, so the
 * engine renders without inserts. Errors from an insert or from the render are passed on
 * unchanged.
 */
#include "registry_render.hpp"

#include <optional>

#include "merrow-engine/infrastructure/plugins/plugin_inserts.hpp"

namespace merrow::test_support {

namespace me = merrow_engine;

std::expected<me::ProjectRenderOutput, me::EngineError> render_through_registry(me::Engine& engine,
                                                                               const me::SessionView& view,
                                                                               const me::SharedTrackRegistry& registry) {
  std::optional<me::InsertSource> inserts;
  if (registry) {
    me::InsertSource source;
    source.mode = me::InsertMode::Live;
    // Both callbacks capture their own copy of the registry handle, so they do not depend on the
    // caller's reference.
    source.is_active = [registry](const me::TrackId& track) { return me::track_insert_is_active(*registry, track); };
    source.process = [registry](const me::TrackId& track, const pcm_core::AudioBuffer& buffer)
        -> std::expected<std::optional<pcm_core::AudioBuffer>, me::EngineError> {
      return me::process_track_insert(*registry, track, buffer);
    };
    inserts = std::move(source);
  }
  return me::render_project_with_inserts(engine, view, me::ProjectRenderRequest{}, inserts, sync_core::CancelToken{});
}

}  // namespace merrow::test_support

// The engine's render of a whole project through the running inserts of a registry, written
// directly over the engine's calls for tests to hold the program's renders against. Apart
// from the export's headers, whose capture type shares its name with the inserts' one.
#pragma once

#include <expected>

#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"

namespace merrow::test_support {

// Without a registry: the render without inserts.
std::expected<merrow_engine::ProjectRenderOutput, merrow_engine::EngineError> render_through_registry(
    merrow_engine::Engine& engine, const merrow_engine::SessionView& view,
    const merrow_engine::SharedTrackRegistry& registry);

}  // namespace merrow::test_support

// The tracks' plug-in inserts of one export, captured once from the live instances so that
// every file of the export starts each insert from the same state and the instances the
// user edits are never run offline.
#pragma once

#include <expected>
#include <optional>

#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"
#include "merrow-engine/service/render/mixdown.hpp"

namespace merrow {

// None without a registry; otherwise the export-mode insert source over the project's tracks.
// A capture failure is the plug-in error with its text.
std::expected<std::optional<merrow_engine::InsertSource>, merrow_engine::EngineError>
capture_export_inserts(const std::optional<merrow_engine::SharedTrackRegistry>& registry,
                       const merrow_engine::Project& project);

// The live inserts of the registry's tracks for a playback render (none without a registry):
// an insert that fails leaves its track unprocessed.
std::optional<merrow_engine::InsertSource> live_inserts(
    const std::optional<merrow_engine::SharedTrackRegistry>& registry);

}  // namespace merrow

// What the application calls on its editing session. Every wrapper that commits passes a
// successful change set through publish_change, so views taken before it become stale.
//
// Threads: the caller guards the session (it has no lock of its own).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/domain/change_set.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

std::expected<ChangeSet, ProjectError> undo(ProjectSession& session);
std::expected<ChangeSet, ProjectError> redo(ProjectSession& session);
void reset_history_api(ProjectSession& session);
SessionStatus session_status_api(const ProjectSession& session);

// A new project (validated), its history and a session.
std::expected<ProjectSession, ProjectError> new_project_session(std::string name,
                                                                std::uint32_t sample_rate);
std::expected<ProjectSession, ProjectError> open_project_session(const std::filesystem::path& path);

// Imports the audio file at `path` with the engine's decode limits and packet capacity
// (add_audio_asset) and publishes the change; the change set and the asset's id (an
// asset already in the project gives its id and an empty change set).
std::expected<std::pair<ChangeSet, AssetId>, ProjectError> add_audio_asset_api(
    ProjectSession& session, const std::filesystem::path& path, const Engine& engine,
    const sync_core::CancelToken& cancel);
// The same, engine first, as the application's jobs call it.
std::expected<std::pair<ChangeSet, AssetId>, ProjectError> add_audio_asset_from_path(
    const Engine& engine, ProjectSession& session, const std::filesystem::path& path,
    const sync_core::CancelToken& cancel);

std::expected<ChangeSet, ProjectError> apply_edit_api(ProjectSession& session, EditRequest request);
std::expected<ChangeSet, ProjectError> store_analysis_api(ProjectSession& session,
                                                          AnalysisResult analysis,
                                                          bool check_revision,
                                                          std::uint64_t expected_revision);
// Both refuse a result of another session (Invalid kForeignAlignmentText /
// kForeignReanalysisText) before looking at its revision.
std::expected<ChangeSet, ProjectError> apply_reference_alignment_api(ProjectSession& session,
                                                                     ReferenceAlignmentResult result);
std::expected<ChangeSet, ProjectError> apply_note_reanalysis_api(ProjectSession& session,
                                                                 const NoteReanalysisResult& result);

}  // namespace merrow_engine

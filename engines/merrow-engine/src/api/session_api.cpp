/*
 * Wraps the operations on a project session so that a change is published as soon as it succeeds.
 * The work itself is done by the domain calls; their change set then goes through publish_change,
 * and errors return without publishing. Sessions are made from a history, either of a new project
 * or read from a file. Results computed elsewhere are checked for the right session before they
 * are applied.
 */
#include "merrow-engine/api/session_api.hpp"

#include <utility>

#include "merrow-engine/domain/project_checks.hpp"

namespace merrow_engine {

namespace {

// By the time this body runs the session has already been changed, as the step was evaluated for
// the argument. A new operation that changes the session should return through here, or its change
// set is never published.
std::expected<ChangeSet, ProjectError> published(ProjectSession& session,
                                                 std::expected<ChangeSet, ProjectError> result) {
  if (!result) return result;
  return publish_change(session, std::move(*result));
}

}  // namespace

std::expected<ChangeSet, ProjectError> undo(ProjectSession& session) {
  return published(session, step_history(session, HistoryDirection::Undo));
}

std::expected<ChangeSet, ProjectError> redo(ProjectSession& session) {
  return published(session, step_history(session, HistoryDirection::Redo));
}

// Yields no change set, so nothing is published here.
void reset_history_api(ProjectSession& session) { reset_history(session); }

SessionStatus session_status_api(const ProjectSession& session) { return session_status(session); }

std::expected<ProjectSession, ProjectError> new_project_session(std::string name,
                                                                std::uint32_t sample_rate) {
  // The name and rate are checked before a history exists, so a failure leaves nothing behind.
  auto project = new_project(std::move(name), sample_rate);
  if (!project) return std::unexpected(project.error());
  auto history = new_history_from_project(std::move(*project));
  if (!history) return std::unexpected(history.error());
  return new_session(std::move(*history));
}

std::expected<std::pair<ChangeSet, AssetId>, ProjectError> add_audio_asset_api(
    ProjectSession& session, const std::filesystem::path& path, const Engine& engine,
    const sync_core::CancelToken& cancel) {
  auto added = add_audio_asset(session, path, engine_decode_limits(engine.settings()),
                               engine.settings().packet_capacity_frames, cancel);
  if (!added) return std::unexpected(std::move(added.error()));
  // Does by hand what published does, because the result also carries the asset id. Only the
  // change set is moved out; the id is still intact when it is copied.
  return std::pair{publish_change(session, std::move(added->first)), added->second};
}

// The same operation with the engine as the first argument.
std::expected<std::pair<ChangeSet, AssetId>, ProjectError> add_audio_asset_from_path(
    const Engine& engine, ProjectSession& session, const std::filesystem::path& path,
    const sync_core::CancelToken& cancel) {
  return add_audio_asset_api(session, path, engine, cancel);
}

std::expected<ProjectSession, ProjectError> open_project_session(const std::filesystem::path& path) {
  auto history = open_project_file(path);
  if (!history) return std::unexpected(history.error());
  return new_session(std::move(*history));
}

std::expected<ChangeSet, ProjectError> apply_edit_api(ProjectSession& session, EditRequest request) {
  return published(session, apply_edit(session, std::move(request)));
}

// analyse_and_store passes true with the revision of its snapshot, so that an analysis that took
// long is checked against the project it was made from.
std::expected<ChangeSet, ProjectError> store_analysis_api(ProjectSession& session,
                                                          AnalysisResult analysis,
                                                          bool check_revision,
                                                          std::uint64_t expected_revision) {
  return published(session,
                   store_analysis(session, std::move(analysis), check_revision, expected_revision));
}

std::expected<ChangeSet, ProjectError> apply_reference_alignment_api(ProjectSession& session,
                                                                     ReferenceAlignmentResult result) {
  // An alignment made for another session is refused before this one is touched, as its contents
  // refer to the other project's state.
  if (result.session_id != session.session_id) {
    return std::unexpected(ProjectError::invalid(std::string(kForeignAlignmentText)));
  }
  return published(session, apply_reference_alignment(session, std::move(result)));
}

std::expected<ChangeSet, ProjectError> apply_note_reanalysis_api(ProjectSession& session,
                                                                 const NoteReanalysisResult& result) {
  // The same guard as for alignments. The result is only read here, so the caller keeps it.
  if (result.session_id != session.session_id) {
    return std::unexpected(ProjectError::invalid(std::string(kForeignReanalysisText)));
  }
  return published(session, apply_note_reanalysis(session, result));
}

}  // namespace merrow_engine

/*
 * Carries out the operations on a session: opening, editing, importing audio, storing analysis
 * results and saving. The changing operations work on a copy of the current project or state and
 * hand it to commit_document, so an error on the way discards the copy and leaves the session
 * untouched. Results worked out from an earlier state carry its revision and are refused when the
 * session has moved on. Saving runs in three steps, take_save_snapshot, write_save_snapshot and
 * mark_snapshot_saved, of which the middle one needs no session.
 */
#include "merrow-engine/domain/session_operations.hpp"

#include <utility>

#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/document/project_files.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/project_checks.hpp"

namespace merrow_engine {

namespace {

std::unexpected<ProjectError> stale(std::uint64_t expected, std::uint64_t actual) {
  return std::unexpected(ProjectError::revision(expected, actual));
}

// A clip of a working project, by id.
Clip* working_clip(Project& project, const ClipId& id) {
  // The pointer leads into the given project, so callers finish with it before they move that
  // project into commit_project.
  for (auto& track : project.tracks) {
    for (auto& clip : track.clips) {
      if (clip.id == id) return &clip;
    }
  }
  return nullptr;
}

std::unexpected<ProjectError> missing_clip(const ClipId& id) {
  return std::unexpected(ProjectError::missing("clip " + debug_string(id)));
}

std::unexpected<ProjectError> missing_analysis(const AssetId& asset) {
  return std::unexpected(ProjectError::missing("analysis for " + uuid_text(asset.uuid)));
}

// Wraps the edited copies as a new state. Validation, the test for no change and the undo entry
// are all left to commit_document, so callers need not repeat them.
std::expected<ChangeSet, ProjectError> commit_project(ProjectSession& session, Project project,
                                                      AnalysisStoreMap analyses,
                                                      std::optional<UndoGroupKey> group) {
  DocumentState next;
  next.project = std::make_shared<const Project>(std::move(project));
  next.analyses = std::move(analyses);
  return commit_document(session, std::move(next), group);
}

}  // namespace

// The project is checked before it becomes a state, and the history starts at revision 0.
std::expected<ProjectHistory, ProjectError> new_history_from_project(Project project) {
  if (auto valid = validate_project(project); !valid) return std::unexpected(valid.error());
  return new_project_history(
      std::make_shared<const DocumentState>(new_document_state(std::move(project))), 0);
}

std::expected<ProjectHistory, ProjectError> open_project_file(const std::filesystem::path& path) {
  auto opened = open_project_document(path, session_project_rules());
  if (!opened) return std::unexpected(opened.error());
  // A project that needs recovery is not opened here; the caller gets an error of its own kind to
  // act on.
  if (opened->recovery) return std::unexpected(ProjectError::of(ProjectErrorKind::RecoveryRequired));
  auto state = std::make_shared<const DocumentState>(std::move(opened->state));
  // The revision continues from the file's. It has to be read before opened->saved is moved away
  // below.
  ProjectHistory history = new_project_history(state, opened->saved.revision);
  // The opened state also serves as the saved one, so session_status compares it with itself until
  // the first edit.
  history.saved = state;
  history.saved_file = std::move(opened->saved);
  return history;
}

std::expected<ChangeSet, ProjectError> apply_edit(ProjectSession& session, EditRequest request) {
  const std::uint64_t revision = session.history.revision;
  // A request without an expected revision is applied to whatever state is current.
  if (request.expected_revision && *request.expected_revision != revision) {
    return stale(*request.expected_revision, revision);
  }
  const DocumentState& current = *session.history.current;
  Project project = *current.project;
  AnalysisStoreMap analyses = current.analyses;
  // Edits run in order, each seeing the result of those before it. If the third fails, the first
  // two are lost with the copies. The batch is one commit, so it takes one revision however many
  // edits it holds.
  for (auto& edit : request.edits) {
    if (auto applied = apply_project_edit(project, analyses, std::move(edit)); !applied) {
      return std::unexpected(applied.error());
    }
  }
  return commit_project(session, std::move(project), std::move(analyses), request.undo_group_key);
}

std::expected<std::pair<ChangeSet, AssetId>, ProjectError> add_audio_asset(
    ProjectSession& session, const std::filesystem::path& path,
    const codec_core::DecodeLimits& limits, std::uint64_t packet_capacity_frames,
    const sync_core::CancelToken& cancel) {
  // The import comes first, as the duplicate test below needs the file's size and hash.
  auto imported = import_audio_source(path, limits, packet_capacity_frames, cancel);
  if (!imported) return std::unexpected(imported.error());
  const DocumentState& current = *session.history.current;
  const auto normal = [](const std::filesystem::path& p) { return p.lexically_normal(); };
  for (const AudioAsset& asset : current.project->assets) {
    // An asset is a duplicate only if path, size and hash all match. Paths are compared as text:
    // "a/./b.wav" equals "a/b.wav", but links are not resolved. A file whose contents changed
    // under the same path is added as a new asset.
    if (normal(asset.path) == normal(imported->path) &&
        asset.fingerprint.encoded_bytes == imported->fingerprint.encoded_bytes &&
        asset.fingerprint.sha256 == imported->fingerprint.sha256) {
      // Committing the current state again takes the no-change branch, which yields a change set
      // with equal revisions to return beside the existing asset's id.
      auto unchanged = commit_document(session, current, std::nullopt);
      if (!unchanged) return std::unexpected(unchanged.error());
      return std::pair{std::move(*unchanged), asset.id};
    }
  }
  Project project = *current.project;
  // Copied now because the next line moves the asset away.
  const AssetId id = imported->id;
  project.assets.push_back(std::move(*imported));
  auto committed = commit_project(session, std::move(project), current.analyses, std::nullopt);
  if (!committed) return std::unexpected(committed.error());
  return std::pair{std::move(*committed), id};
}

std::expected<ChangeSet, ProjectError> store_analysis(ProjectSession& session,
                                                      AnalysisResult analysis, bool check_revision,
                                                      std::uint64_t expected_revision) {
  const std::uint64_t revision = session.history.revision;
  // The expected revision counts only when check_revision is set; otherwise the analysis is
  // accepted at any revision, provided its asset is still in the project and it fits.
  if (check_revision && expected_revision != revision) return stale(expected_revision, revision);
  auto asset = find_document_asset(session, analysis.asset);
  if (!asset) return std::unexpected(asset.error());
  if (auto fits = validate_analysis_for_asset(analysis, *asset); !fits) {
    return std::unexpected(fits.error());
  }
  DocumentState next = *session.history.current;
  const auto stored = next.analyses.find(analysis.asset);
  // An equal analysis keeps the stored handle, so the state stays equal and the commit makes no
  // undo entry.
  if (stored == next.analyses.end() || !stored->second || !(*stored->second == analysis)) {
    // The assignment evaluates its right side first, which moves from `analysis`, so the key has
    // to be copied beforehand.
    const AssetId id = analysis.asset;
    next.analyses[id] = std::make_shared<const AnalysisResult>(std::move(analysis));
  }
  return commit_document(session, std::move(next), std::nullopt);
}

std::expected<ChangeSet, ProjectError> apply_reference_alignment(ProjectSession& session,
                                                                 ReferenceAlignmentResult result) {
  const std::uint64_t revision = session.history.revision;
  if (result.revision != revision) return stale(result.revision, revision);
  const DocumentState& current = *session.history.current;
  Project project = *current.project;
  Clip* clip = working_clip(project, result.clip);
  if (!clip) return missing_clip(result.clip);
  // A clip without notes of its own takes them from its asset's analysis. The analysis is required
  // only in this case.
  if (!clip->notes) {
    const auto analysis = current.analyses.find(clip->asset);
    if (analysis == current.analyses.end() || !analysis->second) return missing_analysis(clip->asset);
    clip->notes = analysis->second->notes;
  }
  // This has to run before result.alignment is moved into the clip below.
  if (result.append_match_edits) apply_alignment_matches(clip->note_edits, result.alignment);
  // A result without a time map leaves the clip's present map in place. A map that cannot be built
  // drops the whole working copy, including the note edits just added.
  if (result.time_map) {
    auto map = resample_core::time_map_from_markers(std::move(*result.time_map));
    if (!map) return std::unexpected(ProjectError::invalid(map.error().display()));
    clip->time_map = std::move(*map);
  }
  clip->reference = std::move(result.reference);
  clip->reference_alignment = std::move(result.alignment);
  return commit_project(session, std::move(project), current.analyses, std::nullopt);
}

std::expected<ChangeSet, ProjectError> apply_note_reanalysis(ProjectSession& session,
                                                             const NoteReanalysisResult& result) {
  const std::uint64_t revision = session.history.revision;
  if (result.revision != revision) return stale(result.revision, revision);
  const DocumentState& current = *session.history.current;
  Project project = *current.project;
  Clip* clip = working_clip(project, result.clip);
  if (!clip) return missing_clip(result.clip);
  const auto analysis = current.analyses.find(clip->asset);
  // Here the analysis is needed even if the clip has its own notes, since apply_reanalysis_notes
  // takes the analysis notes as input.
  if (analysis == current.analyses.end() || !analysis->second) return missing_analysis(clip->asset);
  if (auto applied = apply_reanalysis_notes(*clip, analysis->second->notes, result.notes); !applied) {
    return std::unexpected(applied.error());
  }
  return commit_project(session, std::move(project), current.analyses, std::nullopt);
}

std::expected<SaveSnapshot, ProjectError> take_save_snapshot(const ProjectSession& session,
                                                             const std::optional<std::filesystem::path>& path,
                                                             bool skip_destination_check) {
  const ProjectHistory& history = session.history;
  SaveSnapshot snapshot;
  // A given path wins over the file the project was last opened from or saved to. With neither,
  // there is nowhere to write.
  if (path) {
    snapshot.destination = *path;
  } else if (history.saved_file) {
    snapshot.destination = history.saved_file->path;
  } else {
    return std::unexpected(ProjectError::of(ProjectErrorKind::SaveDestination));
  }
  snapshot.session_id = session.session_id;
  // Sharing the handle is enough: states are immutable, so edits made during the write build new
  // ones and cannot alter what is saved.
  snapshot.state = history.current;
  snapshot.revision = history.revision;
  snapshot.opened = history.saved_file;
  snapshot.skip_destination_check = skip_destination_check;
  return snapshot;
}

std::expected<SavedFile, ProjectError> write_save_snapshot(const SaveSnapshot& snapshot) {
  if (!snapshot.state) return std::unexpected(ProjectError::invalid("document state holds no project"));
  return write_project_bundle(*snapshot.state, snapshot.revision, snapshot.destination, snapshot.opened,
                              snapshot.skip_destination_check);
}

bool mark_snapshot_saved(ProjectSession& session, const SaveSnapshot& snapshot, SavedFile written) {
  // A snapshot of another session must not mark this one as saved.
  if (snapshot.session_id != session.session_id) return false;
  ProjectHistory& history = session.history;
  // Compares handles, not contents: a different handle means the session was edited or stepped
  // after the snapshot.
  const bool unchanged = history.current == snapshot.state;
  history.saved_file = std::move(written);
  // Records the state that was written, not the current one, so edits made during the write still
  // show as dirty.
  history.saved = snapshot.state;
  // The next edit starts a new undo step, unless edits made during the save already did.
  if (unchanged) history.undo_group_key.reset();
  return true;
}

std::expected<std::filesystem::path, ProjectError> save_project_bundle(
    ProjectSession& session, const std::optional<std::filesystem::path>& path,
    bool skip_destination_check) {
  auto snapshot = take_save_snapshot(session, path, skip_destination_check);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto written = write_save_snapshot(*snapshot);
  if (!written) return std::unexpected(std::move(written.error()));
  // Copied before `written` is moved into the session.
  std::filesystem::path result = written->path;
  mark_snapshot_saved(session, *snapshot, std::move(*written));
  return result;
}

}  // namespace merrow_engine

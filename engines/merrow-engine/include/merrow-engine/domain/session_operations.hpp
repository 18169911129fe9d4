// The operations that start a session and turn outside input into new document states:
// a new or opened project, a batch of edits, a stored analysis, a reference alignment or
// note reanalysis computed on a SessionView, and saving. Each builds a working copy,
// changes it and hands it to commit_document; results computed off the session must carry
// the revision they were computed from (Revision { expected, actual } otherwise).
//
// Importing audio needs the engine context and is not here.
//
// Threads: the caller guards the session. Opening and saving block on file I/O.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "codec-core/audio_decode.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/domain/change_set.hpp"
#include "merrow-engine/domain/project_edit.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kForeignAlignmentText =
    "reference match belongs to another editing session";
inline constexpr std::string_view kForeignReanalysisText =
    "note analysis belongs to another editing session";

struct EditRequest {
  std::optional<std::uint64_t> expected_revision;
  std::vector<ProjectEdit> edits;  // applied in order, all or none
  std::optional<UndoGroupKey> undo_group_key;
};

struct ReferenceAlignmentResult {
  bool append_match_edits = true;  // add the note edits the matches call for
  ReferenceTrack reference;
  pitch_core::SavedAlignment alignment;
  std::optional<std::vector<WarpMarker>> time_map;  // replaces the clip's when present
  Uuid session_id;
  std::uint64_t revision = 0;
  ClipId clip;
};

struct NoteReanalysisResult {
  Uuid session_id;
  std::uint64_t revision = 0;
  ClipId clip;
  pitch_core::NoteSequence notes;
};

// Revision 0, empty queues, never saved; the project must validate.
std::expected<ProjectHistory, ProjectError> new_history_from_project(Project project);

// The opened state as current and saved state at its stored revision; an autosave document
// is refused (RecoveryRequired).
std::expected<ProjectHistory, ProjectError> open_project_file(const std::filesystem::path& path);

std::expected<ChangeSet, ProjectError> apply_edit(ProjectSession& session, EditRequest request);

// Imports the file at `path` (within `limits`) as an asset of the project. A file already
// in the project (same path component by component, byte count and fingerprint) commits
// nothing and gives that asset's id; otherwise the asset is appended and committed with no
// undo group key. The import's failures are returned unchanged.
std::expected<std::pair<ChangeSet, AssetId>, ProjectError> add_audio_asset(
    ProjectSession& session, const std::filesystem::path& path,
    const codec_core::DecodeLimits& limits, std::uint64_t packet_capacity_frames,
    const sync_core::CancelToken& cancel);

std::expected<ChangeSet, ProjectError> store_analysis(ProjectSession& session,
                                                      AnalysisResult analysis, bool check_revision,
                                                      std::uint64_t expected_revision);

std::expected<ChangeSet, ProjectError> apply_reference_alignment(ProjectSession& session,
                                                                 ReferenceAlignmentResult result);

std::expected<ChangeSet, ProjectError> apply_note_reanalysis(ProjectSession& session,
                                                             const NoteReanalysisResult& result);

// Writes the current state to `path`, else to the file last read or written
// (SaveDestination without either). The revision does not change.
std::expected<std::filesystem::path, ProjectError> save_project_bundle(
    ProjectSession& session, const std::optional<std::filesystem::path>& path,
    bool skip_destination_check);

// A save in three steps, so the writing can run off the session's thread: what the
// session holds now (shared, never changed afterwards), written anywhere, and the result
// marked on the session once the write succeeded. Edits made meanwhile stay unsaved.
struct SaveSnapshot {
  Uuid session_id;
  std::shared_ptr<const DocumentState> state;
  std::uint64_t revision = 0;
  std::filesystem::path destination;
  std::optional<SavedFile> opened;  // the file the session last read or wrote
  bool skip_destination_check = false;
};
// The session's current state bound for `path`, else for the file last read or written
// (SaveDestination without either).
std::expected<SaveSnapshot, ProjectError> take_save_snapshot(const ProjectSession& session,
                                                             const std::optional<std::filesystem::path>& path,
                                                             bool skip_destination_check);
// Writes the snapshot's bundle (blocks on file I/O; any thread).
std::expected<SavedFile, ProjectError> write_save_snapshot(const SaveSnapshot& snapshot);
// The written file becomes the session's saved file and the snapshot's state its saved
// state, so the session is clean unless it changed since the snapshot. False (nothing
// marked) for a snapshot of another session.
bool mark_snapshot_saved(ProjectSession& session, const SaveSnapshot& snapshot, SavedFile written);

}  // namespace merrow_engine

// The editing session: the committed document, its bounded undo history, the revision
// counter and token, and the snapshots handed to the interface and to background jobs.
//
// Every change goes through commit_document: a state equal to the current one changes
// nothing; otherwise the new project is validated, the change set computed, the previous
// state pushed for undo (unless the undo group continues), and the revision grows by one.
// Undo and redo also take a new revision, so a number is never reused. A failed call leaves
// the session as it was, except that an entry larger than the byte budget empties the
// history.
//
// Threads: the session has no lock; its owner guards it. A SessionView shares the current
// project and analyses by reference count and may be read on any thread; a view is stale
// once its weak revision token cannot be locked.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/domain/change_set.hpp"
#include "merrow-engine/domain/project_history.hpp"

namespace merrow_engine {

// Stands for one revision: replaced whenever a published change moves the revision.
struct RevisionToken {};

struct ProjectSession {
  ProjectHistory history;
  std::shared_ptr<const RevisionToken> revision_token;
  Uuid session_id;  // random version 4, drawn when the session is built
};

using AnalysisMap = std::map<AssetId, std::shared_ptr<const AnalysisResult>>;

struct SessionStatus {
  std::vector<AssetId> analysis_assets;  // the analysed assets, in id order
  std::optional<std::filesystem::path> save_path;
  std::shared_ptr<const Project> project;
  std::uint64_t revision = 0;
  bool dirty = false;  // never saved, or the current state differs from the saved one
  bool can_undo = false;
  bool can_redo = false;
};

struct SessionView {
  SessionStatus status;
  std::shared_ptr<const AnalysisMap> analyses;
  std::weak_ptr<const RevisionToken> revision_token;
  Uuid session_id;

  // True while the session has published no change since the view was taken.
  bool is_current() const noexcept { return !revision_token.expired(); }
};

enum class HistoryDirection : std::uint8_t { Undo = 0, Redo = 1 };

ProjectSession new_session(ProjectHistory history);

std::expected<ChangeSet, ProjectError> commit_document(ProjectSession& session,
                                                       DocumentState next,
                                                       std::optional<UndoGroupKey> group);

// NothingToUndo / NothingToRedo when the queue is empty, history is disabled or the current
// state alone exceeds the budget; RevisionExhausted at the largest revision.
std::expected<ChangeSet, ProjectError> step_history(ProjectSession& session,
                                                    HistoryDirection direction);

// Clears both queues and the undo group; the current state becomes the saved one.
void reset_history(ProjectSession& session);

// The next commit starts a new undo step whatever its key.
void end_undo_group(ProjectSession& session);

SessionStatus session_status(const ProjectSession& session);
SessionView session_view(const ProjectSession& session);

std::shared_ptr<const AnalysisResult> find_analysis(const ProjectSession& session,
                                                    const AssetId& asset);

// The asset of the current project, or Missing with the id's text.
std::expected<AudioAsset, ProjectError> find_document_asset(const ProjectSession& session,
                                                            const AssetId& asset);

// Replaces the revision token when the change moved the revision; returns the change set.
ChangeSet publish_change(ProjectSession& session, ChangeSet changes);

}  // namespace merrow_engine

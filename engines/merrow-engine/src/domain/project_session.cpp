/*
 * Moves a session from one immutable document state to the next and describes each move as a
 * ChangeSet with its old and new revision. Edits enter through commit_document and undo or redo
 * through step_history; both finish the steps that return an error before they write to the live
 * history, so a returned error leaves the session as it was. Neither of them replaces the revision
 * token: that is left to publish_change, which needs the change set they return. The remaining
 * functions read the current state or adjust the history's marks without changing the revision.
 */
#include "merrow-engine/domain/project_session.hpp"

#include <limits>
#include <utility>

#include "merrow-engine/document/document_compare.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/domain/project_checks.hpp"

namespace merrow_engine {

namespace {

// Adding one to this value would wrap to 0 and reuse old numbers, so commits and history steps are
// refused once it is reached.
constexpr std::uint64_t kLastRevision = std::numeric_limits<std::uint64_t>::max();

void finish(ChangeSet& changes, const DocumentState& state, std::uint64_t old_revision,
            std::uint64_t new_revision) {
  changes.project_id = state.project ? state.project->id : Uuid{};
  changes.old_revision = old_revision;
  changes.new_revision = new_revision;
}

}  // namespace

// The fresh id ties save snapshots to this session: mark_snapshot_saved ignores a snapshot that
// carries another id.
ProjectSession new_session(ProjectHistory history) {
  ProjectSession session;
  session.history = std::move(history);
  session.revision_token = std::make_shared<const RevisionToken>();
  session.session_id = new_uuid();
  return session;
}

std::expected<ChangeSet, ProjectError> commit_document(ProjectSession& session,
                                                       DocumentState next,
                                                       std::optional<UndoGroupKey> group) {
  ProjectHistory& history = session.history;
  const DocumentState& current = *history.current;
  // An equal state costs no revision and no undo entry, and leaves the open undo group alone. It
  // is tested before the revision limit, so a commit without effect still succeeds at the last
  // revision.
  if (document_state_eq(next, current)) {
    ChangeSet unchanged;
    finish(unchanged, current, history.revision, history.revision);
    return unchanged;
  }
  if (auto valid = validate_project(*next.project); !valid) return std::unexpected(valid.error());
  if (history.revision == kLastRevision) {
    return std::unexpected(ProjectError::of(ProjectErrorKind::RevisionExhausted));
  }
  auto changes = compute_change_set(current, next);
  if (!changes) return std::unexpected(changes.error());

  // Edits that share a key collapse into one undo step, because only the first pushes the state
  // before it. Three edits with a new key from revision 5 give revisions 6, 7 and 8 but one entry,
  // holding the state of revision 5. An edit without a key always pushes.
  const bool continues = group && history.undo_group_key && *group == *history.undo_group_key;
  if (!continues) {
    push_history_entry(history, HistoryEntry{history.current, estimate_document_bytes(current)});
  }
  history.undo_group_key = group;
  const std::uint64_t old_revision = history.revision;
  // When a group continues, no new entry holds the old state, so this may free it; `current` must
  // not be read from here on.
  history.current = std::make_shared<const DocumentState>(std::move(next));
  history.revision = old_revision + 1;
  finish(*changes, *history.current, old_revision, history.revision);
  return changes;
}

std::expected<ChangeSet, ProjectError> step_history(ProjectSession& session,
                                                    HistoryDirection direction) {
  ProjectHistory& live = session.history;
  if (live.revision == kLastRevision) {
    return std::unexpected(ProjectError::of(ProjectErrorKind::RevisionExhausted));
  }
  const bool undo = direction == HistoryDirection::Undo;
  const auto nothing =
      ProjectError::of(undo ? ProjectErrorKind::NothingToUndo : ProjectErrorKind::NothingToRedo);

  // Work on copies of the queues (shared handles) so a failure changes nothing.
  ProjectHistory copy;
  copy.undo = live.undo;
  copy.redo = live.redo;
  copy.entry_limit = live.entry_limit;
  copy.byte_budget = live.byte_budget;
  copy.total_bytes = live.total_bytes;

  const std::uint64_t size = estimate_document_bytes(*live.current);
  // The current state has to be kept for the way back. If the limits leave no room for it, the
  // step is refused as if there were nothing to step to, even when entries exist.
  if (copy.entry_limit == 0 || size > copy.byte_budget) return std::unexpected(nothing);
  auto& from = undo ? copy.undo : copy.redo;
  auto& to = undo ? copy.redo : copy.undo;
  if (from.empty()) return std::unexpected(nothing);
  HistoryEntry target = std::move(from.back());
  from.pop_back();
  // The min keeps the unsigned total from wrapping below zero.
  copy.total_bytes -= std::min(copy.total_bytes, target.bytes);
  add_history_bytes(copy, size);
  to.push_back(HistoryEntry{live.current, size});
  trim_history(copy);

  auto changes = compute_change_set(*live.current, *target.state);
  if (!changes) return std::unexpected(changes.error());

  const std::uint64_t old_revision = live.revision;
  live.current = std::move(target.state);
  live.undo = std::move(copy.undo);
  live.redo = std::move(copy.redo);
  live.total_bytes = copy.total_bytes;
  // Without this, an edit with the same key after an undo would join the old group and push no
  // entry.
  live.undo_group_key.reset();
  // Undo counts up as well: undoing at revision 8 gives 9, not 7.
  live.revision = old_revision + 1;
  finish(*changes, *live.current, old_revision, live.revision);
  return changes;
}

void reset_history(ProjectSession& session) {
  ProjectHistory& history = session.history;
  history.undo.clear();
  history.redo.clear();
  history.total_bytes = 0;
  history.undo_group_key.reset();
  history.saved = history.current;
}

void end_undo_group(ProjectSession& session) { session.history.undo_group_key.reset(); }

SessionStatus session_status(const ProjectSession& session) {
  const ProjectHistory& history = session.history;
  SessionStatus status;
  for (const auto& [id, _] : history.current->analyses) status.analysis_assets.push_back(id);
  if (history.saved_file) status.save_path = history.saved_file->path;
  status.project = history.current->project;
  status.revision = history.revision;
  // Contents are compared, not revisions, so undoing back to the saved contents makes the project
  // clean again.
  status.dirty = !history.saved || !document_state_eq(*history.current, *history.saved);
  status.can_undo = !history.undo.empty();
  status.can_redo = !history.redo.empty();
  return status;
}

SessionView session_view(const ProjectSession& session) {
  SessionView view;
  view.status = session_status(session);
  auto analyses = std::make_shared<AnalysisMap>();
  const auto& current = session.history.current->analyses;
  for (const AssetId& id : view.status.analysis_assets) {
    if (const auto found = current.find(id); found != current.end()) analyses->insert(*found);
  }
  view.analyses = std::move(analyses);
  view.revision_token = session.revision_token;
  view.session_id = session.session_id;
  return view;
}

std::shared_ptr<const AnalysisResult> find_analysis(const ProjectSession& session,
                                                    const AssetId& asset) {
  const auto& analyses = session.history.current->analyses;
  const auto found = analyses.find(asset);
  return found == analyses.end() ? nullptr : found->second;
}

// Returns a copy, which stays valid after a later commit replaces the project.
std::expected<AudioAsset, ProjectError> find_document_asset(const ProjectSession& session,
                                                            const AssetId& asset) {
  if (const AudioAsset* found = find_asset(*session.history.current->project, asset)) {
    return *found;
  }
  return std::unexpected(ProjectError::missing(uuid_text(asset.uuid)));
}

ChangeSet publish_change(ProjectSession& session, ChangeSet changes) {
  if (changes.new_revision != changes.old_revision) {
    session.revision_token = std::make_shared<const RevisionToken>();
  }
  return changes;
}

}  // namespace merrow_engine

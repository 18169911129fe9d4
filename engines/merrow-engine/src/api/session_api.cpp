#include "merrow-engine/api/session_api.hpp"

namespace merrow_engine {

namespace {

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

void reset_history_api(ProjectSession& session) { reset_history(session); }

SessionStatus session_status_api(const ProjectSession& session) { return session_status(session); }

}  // namespace merrow_engine

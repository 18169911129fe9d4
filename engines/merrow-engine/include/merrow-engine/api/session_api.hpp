// What the application calls on its editing session. Every wrapper that commits passes a
// successful change set through publish_change, so views taken before it become stale.
//
// Threads: the caller guards the session (it has no lock of its own).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/domain/change_set.hpp"
#include "merrow-engine/domain/project_session.hpp"

namespace merrow_engine {

std::expected<ChangeSet, ProjectError> undo(ProjectSession& session);
std::expected<ChangeSet, ProjectError> redo(ProjectSession& session);
void reset_history_api(ProjectSession& session);
SessionStatus session_status_api(const ProjectSession& session);

}  // namespace merrow_engine

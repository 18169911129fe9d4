#include "merrow-app/unsaved_changes.hpp"

#include <utility>

namespace merrow {

void UnsavedChanges::ask(PendingFileAction action, WorkspaceState& view) {
  waiting_ = std::move(action);
  stage_ = Stage::Asking;
  view.unsaved_open = true;
}

void UnsavedChanges::wait_behind_recording(PendingFileAction action) {
  waiting_ = std::move(action);
  stage_ = Stage::Asking;
}

void UnsavedChanges::ask_again(WorkspaceState& view) {
  stage_ = Stage::Asking;
  view.unsaved_open = true;
}

void UnsavedChanges::save_started(WorkspaceState& view) {
  stage_ = Stage::Saving;
  view.unsaved_open = true;
}

void UnsavedChanges::save_finished(bool saved_clean, WorkspaceState& view) {
  if (stage_ != Stage::Saving) return;
  if (saved_clean) {
    stage_ = Stage::Resuming;
  } else {
    ask_again(view);
  }
}

std::optional<PendingFileAction> UnsavedChanges::discard(WorkspaceState& view) {
  stage_ = Stage::Idle;
  view.unsaved_open = false;
  return std::exchange(waiting_, std::nullopt);
}

void UnsavedChanges::keep(WorkspaceState& view) {
  waiting_.reset();
  stage_ = Stage::Idle;
  view.unsaved_open = false;
}

std::optional<PendingFileAction> UnsavedChanges::take_resumed(WorkspaceState& view) {
  if (stage_ != Stage::Resuming) return std::nullopt;
  return discard(view);
}

}  // namespace merrow

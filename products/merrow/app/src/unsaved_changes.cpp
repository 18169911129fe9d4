#include "merrow-app/unsaved_changes.hpp"

#include <utility>

namespace merrow {

void UnsavedChanges::ask(PendingFileAction action) {
  waiting_ = std::move(action);
  stage_ = Stage::Asking;
}

void UnsavedChanges::wait_behind_recording(PendingFileAction action) {
  waiting_ = std::move(action);
  stage_ = Stage::BehindRecording;
}

void UnsavedChanges::ask_again() { stage_ = Stage::Asking; }

void UnsavedChanges::save_started() { stage_ = Stage::Saving; }

void UnsavedChanges::save_finished(bool saved_clean) {
  if (stage_ != Stage::Saving) return;
  if (saved_clean) {
    stage_ = Stage::Resuming;
  } else {
    ask_again();
  }
}

std::optional<PendingFileAction> UnsavedChanges::discard() {
  stage_ = Stage::Idle;
  return std::exchange(waiting_, std::nullopt);
}

void UnsavedChanges::keep() {
  waiting_.reset();
  stage_ = Stage::Idle;
}

std::optional<PendingFileAction> UnsavedChanges::take_resumed() {
  if (stage_ != Stage::Resuming) return std::nullopt;
  return discard();
}

}  // namespace merrow

/*
 * Tracks one file action that has to wait while the user is asked about unsaved changes or a
 * running recording. The stage and the waiting action change together: asking stores the action,
 * and discard, recording_answered or take_resumed hands it back once and returns to Idle. The
 * usual saving path is ask, save_started, save_finished, then take_resumed. A call made in the
 * wrong stage changes nothing.
 */
#include "merrow-app/unsaved_changes.hpp"

#include <cassert>
#include <initializer_list>
#include <utility>

namespace merrow {
namespace {

using Stage = UnsavedChanges::Stage;

// Whether a transition may leave `stage`; a refused one is a caller's mistake, loud where
// assertions are kept.
bool leaves(Stage stage, std::initializer_list<Stage> from) {
  for (const Stage s : from) {
    if (s == stage) return true;
  }
  assert(!"an unsaved-changes transition asked of a stage it does not leave");
  return false;
}

}  // namespace

// Asking again, or asking during the recording question, replaces the waiting action, so only the
// latest one can resume. It is refused while saving or resuming.
void UnsavedChanges::ask(PendingFileAction action) {
  if (!leaves(stage_, {Stage::Idle, Stage::Asking, Stage::RecordingQuestion})) return;
  waiting_ = std::move(action);
  stage_ = Stage::Asking;
}

void UnsavedChanges::ask_about_recording(PendingFileAction action) {
  if (!leaves(stage_, {Stage::Idle})) return;
  waiting_ = std::move(action);
  stage_ = Stage::RecordingQuestion;
}

std::optional<PendingFileAction> UnsavedChanges::recording_answered() {
  if (!leaves(stage_, {Stage::RecordingQuestion})) return std::nullopt;
  stage_ = Stage::Idle;
  return std::exchange(waiting_, std::nullopt);
}

// Keeps the waiting action, so the same question can be put again after a save that did not go
// through.
void UnsavedChanges::ask_again() {
  if (!leaves(stage_, {Stage::Asking, Stage::Saving})) return;
  stage_ = Stage::Asking;
}

void UnsavedChanges::save_started() {
  if (!leaves(stage_, {Stage::Asking})) return;
  stage_ = Stage::Saving;
}

void UnsavedChanges::save_finished(bool saved_clean) {
  // Returns quietly instead of asserting, because keep() may have ended the wait while the save
  // was still running.
  if (stage_ != Stage::Saving) return;
  if (saved_clean) {
    stage_ = Stage::Resuming;
  } else {
    ask_again();
  }
}

std::optional<PendingFileAction> UnsavedChanges::discard() {
  if (!leaves(stage_, {Stage::Asking, Stage::Resuming})) return std::nullopt;
  stage_ = Stage::Idle;
  // The exchange empties waiting_, so the action cannot be handed out twice.
  return std::exchange(waiting_, std::nullopt);
}

void UnsavedChanges::keep() {
  if (!leaves(stage_, {Stage::RecordingQuestion, Stage::Asking, Stage::Saving, Stage::Resuming})) return;
  waiting_.reset();
  stage_ = Stage::Idle;
}

// Can be called at any time: outside Resuming it gives nullopt without tripping the assertion in
// leaves.
std::optional<PendingFileAction> UnsavedChanges::take_resumed() {
  if (stage_ != Stage::Resuming) return std::nullopt;
  return discard();
}

}  // namespace merrow

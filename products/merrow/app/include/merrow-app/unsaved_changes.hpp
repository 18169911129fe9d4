// The unsaved-changes question: the file action that waits behind it (opening another take,
// opening a project, the demo, a recording, closing) and where the answer stands. Its state
// changes only through the transitions below, which also open and close the view's question
// (`WorkspaceState::unsaved_open`), so what is asked and what follows are one place.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <optional>

#include "merrow-app/app_action.hpp"
#include "merrow-app/workspace_state.hpp"

namespace merrow {

class UnsavedChanges {
 public:
  // A file action on a session with unsaved edits: it waits, and the question is asked.
  void ask(PendingFileAction action, WorkspaceState& view);
  // The close waits behind the question about the take being recorded; this one comes after.
  void wait_behind_recording(PendingFileAction action);
  // "Save" could not start (a cancelled save dialog): the question stays.
  void ask_again(WorkspaceState& view);
  // "Save" started a save: the question stays up, busy, until its outcome.
  void save_started(WorkspaceState& view);
  // The outcome of the save the answer started (none: no such save). Saved with nothing left
  // to save, the waiting action runs at the next frame (take_resumed); anything else (a
  // failed save, edits made meanwhile) asks again.
  void save_finished(bool saved_clean, WorkspaceState& view);
  // "Discard": the waiting action, to run now; the question closes.
  std::optional<PendingFileAction> discard(WorkspaceState& view);
  // "Keep editing" (or a dismissed question): nothing waits any more.
  void keep(WorkspaceState& view);
  // After the save the answer asked for: the waiting action, once; the question closes.
  std::optional<PendingFileAction> take_resumed(WorkspaceState& view);

  // The action the question is about; none when nothing waits.
  const std::optional<PendingFileAction>& waiting() const noexcept { return waiting_; }
  // A save started by the answer runs: its outcome decides what follows.
  bool awaits_save() const noexcept { return stage_ == Stage::Saving; }
  // That save ended clean: the waiting action runs at the next frame.
  bool resumes() const noexcept { return stage_ == Stage::Resuming; }

 private:
  enum class Stage : std::uint8_t { Idle, Asking, Saving, Resuming };
  std::optional<PendingFileAction> waiting_;
  Stage stage_ = Stage::Idle;
};

}  // namespace merrow

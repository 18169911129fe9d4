// The unsaved-changes question: the file action that waits behind it (opening another take,
// opening a project, the demo, a recording, closing) and where the answer stands. Its state
// changes only through the transitions below, and whether the question is up is read from it
// (question_open), so what is asked, what shows and what follows are one place.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <optional>

#include "merrow-app/app_action.hpp"

namespace merrow {

class UnsavedChanges {
 public:
  // A file action on a session with unsaved edits: it waits, and the question is asked.
  void ask(PendingFileAction action);
  // The close waits behind the question about the take being recorded; this one comes after
  // (it is not up until then).
  void wait_behind_recording(PendingFileAction action);
  // "Save" could not start (a cancelled save dialog): the question stays.
  void ask_again();
  // "Save" started a save: the question stays up, busy, until its outcome.
  void save_started();
  // The outcome of the save the answer started (none: no such save). Saved with nothing left
  // to save, the waiting action runs at the next frame (take_resumed); anything else (a
  // failed save, edits made meanwhile) asks again.
  void save_finished(bool saved_clean);
  // "Discard": the waiting action, to run now; the question closes.
  std::optional<PendingFileAction> discard();
  // "Keep editing" (or a dismissed question): nothing waits any more.
  void keep();
  // After the save the answer asked for: the waiting action, once; the question closes.
  std::optional<PendingFileAction> take_resumed();

  // The action the question is about; none when nothing waits.
  const std::optional<PendingFileAction>& waiting() const noexcept { return waiting_; }
  // The question is up: asked and not answered yet, or answered with "Save" and waiting for
  // that save (busy) and the frame that lets the action go.
  bool question_open() const noexcept {
    return stage_ == Stage::Asking || stage_ == Stage::Saving || stage_ == Stage::Resuming;
  }
  // A save started by the answer runs: its outcome decides what follows.
  bool awaits_save() const noexcept { return stage_ == Stage::Saving; }
  // That save ended clean: the waiting action runs at the next frame.
  bool resumes() const noexcept { return stage_ == Stage::Resuming; }

 private:
  enum class Stage : std::uint8_t { Idle, BehindRecording, Asking, Saving, Resuming };
  std::optional<PendingFileAction> waiting_;
  Stage stage_ = Stage::Idle;
};

}  // namespace merrow

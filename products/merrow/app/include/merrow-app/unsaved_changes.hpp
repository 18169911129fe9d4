// The questions a file action waits behind: the one about the take being recorded (a close
// while recording) and the unsaved-changes one (opening another take, opening a project, the
// demo, a recording, closing), the action that waits and where the answer stands. Its state
// changes only through the transitions below, each from the stages it names; what is up is read
// from it (recording_question_open, question_open), so what is asked, what shows and what
// follows are one place. A transition asked of a stage it does not leave is a programming
// error: it fails an assertion in builds that keep them and does nothing otherwise.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <optional>

#include "merrow-app/app_action.hpp"

namespace merrow {

class UnsavedChanges {
 public:
  enum class Stage : std::uint8_t {
    Idle,               // nothing waits
    RecordingQuestion,  // a close waits behind the question about the take being recorded
    Asking,             // the unsaved-changes question is up
    Saving,             // answered "Save": up, busy, until that save's outcome
    Resuming,           // that save ended clean: the action runs at the next frame
  };

  // Idle, Asking (the newer action replaces the waiting one) or RecordingQuestion (the close
  // the take's question held goes on) -> Asking: a file action on a session with unsaved edits
  // waits, and the question is asked.
  void ask(PendingFileAction action);
  // Idle -> RecordingQuestion: the close waits behind the question about the take being
  // recorded; the unsaved-changes question, if any, comes after it.
  void ask_about_recording(PendingFileAction action);
  // RecordingQuestion -> Idle: the take's question was answered with going on; the action it
  // held, to be requested again (it may then ask about unsaved changes).
  std::optional<PendingFileAction> recording_answered();
  // Asking or Saving -> Asking: "Save" could not start (a cancelled save dialog), or the save
  // failed or left edits: the question stays.
  void ask_again();
  // Asking -> Saving: "Save" started a save: the question stays up, busy, until its outcome.
  void save_started();
  // Saving -> Resuming or Asking: the outcome of the save the answer started. Saved with
  // nothing left to save, the waiting action runs at the next frame (take_resumed); anything
  // else asks again. Every save reports here: in any other stage it was no such save and
  // nothing changes.
  void save_finished(bool saved_clean);
  // Asking or Resuming -> Idle: "Discard": the waiting action, to run now; the question closes.
  std::optional<PendingFileAction> discard();
  // Any stage but Idle -> Idle: "Keep editing", "Keep Recording" (or a dismissed question):
  // nothing waits any more.
  void keep();
  // Resuming -> Idle: after the save the answer asked for, the waiting action, once. Polled
  // every frame: in any other stage, nothing.
  std::optional<PendingFileAction> take_resumed();

  Stage stage() const noexcept { return stage_; }
  // The action the question is about; none when nothing waits.
  const std::optional<PendingFileAction>& waiting() const noexcept { return waiting_; }
  // The question about the take being recorded is up.
  bool recording_question_open() const noexcept { return stage_ == Stage::RecordingQuestion; }
  // The unsaved-changes question is up: asked and not answered yet, or answered with "Save" and
  // waiting for that save (busy) and the frame that lets the action go.
  bool question_open() const noexcept {
    return stage_ == Stage::Asking || stage_ == Stage::Saving || stage_ == Stage::Resuming;
  }
  // A save started by the answer runs: its outcome decides what follows.
  bool awaits_save() const noexcept { return stage_ == Stage::Saving; }
  // That save ended clean: the waiting action runs at the next frame.
  bool resumes() const noexcept { return stage_ == Stage::Resuming; }

 private:
  std::optional<PendingFileAction> waiting_;
  Stage stage_ = Stage::Idle;
};

}  // namespace merrow

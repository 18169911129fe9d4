// The preset bank's file dialogs: the import and export dialogs each run on a worker thread
// of their own ("tessarynth-file-dialog"); the editor polls a one-place result slot every
// frame. Dropping a worker cancels its dialog and lets the thread end on its own (the module
// stays loaded while it runs), so a closing editor never waits for the user nor for a
// desktop bus that does not answer. Module exit cancels the dialogs still running and waits
// for them a short while, so a host that exits does not run the process's static
// destructors under a dialog thread.
//
// Threads: a worker is started and polled on the editor thread; the runner runs on the
// worker's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarynth {

inline constexpr std::string_view kDialogThreadName = "tessarynth-file-dialog";

enum class BankDialogMode : std::uint8_t { Open, Save };
struct BankDialogRequest {
  BankDialogMode mode = BankDialogMode::Open;
  std::string title;
  std::string filter_name;
  std::vector<std::string> globs;
  std::string proposed_name;
  std::string parent_window;  // the desktop's handle of the editor's window, when known
};
// The chosen path; none when the user closed the dialog; the text of a dialog that could not
// be shown at all.
using BankDialogResult = std::expected<std::optional<std::filesystem::path>, std::string>;
// Runs one dialog to its end on the calling (worker) thread. It must return soon after
// `cancel` becomes true.
using BankDialogRunner = std::function<BankDialogResult(const BankDialogRequest&, const std::atomic<bool>& cancel)>;
// The desktop portal's file chooser.
BankDialogRunner default_bank_dialog_runner();

// One dialog on its own thread and the one-place slot its result lands in. The request,
// the cancel flag and the slot are shared with the thread; destruction sets the flag and
// leaves the thread to end by itself.
class DialogWorker {
 public:
  // The text of the failure when no thread could be started.
  static std::expected<std::unique_ptr<DialogWorker>, std::string> start(BankDialogRunner runner,
                                                                          BankDialogRequest request);
  ~DialogWorker();
  DialogWorker(const DialogWorker&) = delete;
  DialogWorker& operator=(const DialogWorker&) = delete;
  // The result once the dialog has ended (taken once), else none.
  std::optional<BankDialogResult> take();
  // The dialog has ended and its result waits to be taken.
  bool ready() const;
  const BankDialogRequest& request() const noexcept;

  struct Shared;

 private:
  DialogWorker() = default;
  std::shared_ptr<Shared> shared_;
};
// Dialog threads of this process that have not ended yet (tests wait for none).
std::size_t running_dialog_threads() noexcept;
// Returns once no more than `at_most` of them are left.
void wait_for_dialog_threads(std::size_t at_most) noexcept;
// Module exit: cancels every running dialog and waits at most `bound` for their threads to
// end. False when one is still running then (stuck in a desktop bus that does not answer).
bool cancel_dialog_threads(std::chrono::milliseconds bound) noexcept;

}  // namespace tessarynth

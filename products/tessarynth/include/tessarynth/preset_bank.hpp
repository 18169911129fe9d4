// The preset bank: the folder of user voices shared by every instance on the machine
// (data home / "presets", one "<name>.typreset.json" per voice), its listing, and the
// save, import, export and delete operations with the status texts the editor shows.
//
// Writers (save, import) serialise on an exclusive lock of data home / ".bank.lock"
// (created 0600), waited on for a bounded time; a lock still held then is "bank busy".
// Listing skips an entry it cannot read instead of giving up on the whole folder.
//
// The import and export file dialogs each run on a worker thread of their own
// ("tessarynth-file-dialog"); the editor polls a one-place result slot every frame. At most
// one dialog is pending per editor. Dropping the bank state cancels the dialog and lets its
// thread end on its own (the module stays loaded while it runs), so a closing editor never
// waits for the user nor for a desktop bus that does not answer. Module exit cancels the
// dialogs still running and waits for them a short while, so a host that exits does not
// run the process's static destructors under a dialog thread.
//
// Voice files are read only when they are regular files of at most 1 MiB: a chosen FIFO
// or device must not block the editor or fill its memory.
//
// Threads: blocking file I/O: the host's main thread (program list) or the editor thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessarynth-engine/domain/preset_document.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/domain/store_error.hpp"

namespace tessarynth {

using tessarynth_engine::StoreError;

inline constexpr std::string_view kVoiceFileSuffix = ".typreset.json";
inline constexpr std::string_view kBankLockName = ".bank.lock";
inline constexpr std::string_view kBankBusyText = "bank busy";
inline constexpr std::string_view kDialogThreadName = "tessarynth-file-dialog";
inline constexpr std::string_view kImportDialogTitle = "Import Tessarynth Preset";
inline constexpr std::string_view kExportDialogTitle = "Export Tessarynth Preset";
inline constexpr std::string_view kPresetFilterName = "Tessarynth Preset";
inline constexpr std::string_view kUnnamedExportName = "Custom Vocal";
inline constexpr std::size_t kMaxVoiceFileBytes = std::size_t{1} << 20;
inline constexpr std::string_view kNotRegularFileText = "not a regular file";
inline constexpr std::string_view kVoiceFileTooLargeText = "larger than 1 MiB";

struct BankVoice {
  std::string name;
  std::filesystem::path path;
};

struct PresetBank {
  std::filesystem::path data_home;
  std::chrono::milliseconds lock_wait{2000};

  std::filesystem::path folder() const { return data_home / "presets"; }
  std::filesystem::path lock_path() const { return data_home / kBankLockName; }
};

// The bank of the plug-in's data home; none when there is no data home.
std::optional<PresetBank> default_preset_bank();

std::expected<std::vector<BankVoice>, StoreError> list_bank(const PresetBank& bank);
// Empty on any error.
std::vector<BankVoice> bank_listing(const PresetBank& bank);
std::expected<tessarynth_engine::PresetDocument, StoreError> read_voice_file(const std::filesystem::path& path);
std::expected<void, StoreError> write_voice_document(const std::filesystem::path& path,
                                                     const tessarynth_engine::PresetDocument& document);
// The name the voice was saved under.
std::expected<std::string, StoreError> save_voice(const PresetBank& bank, std::string_view name,
                                                  const tessarynth_engine::RackState& rack);
// The name a voice file imports under and its rack; nothing is written.
std::expected<std::pair<std::string, tessarynth_engine::RackState>, StoreError> read_import(
    const std::filesystem::path& path);
std::expected<std::pair<std::string, tessarynth_engine::RackState>, StoreError> import_voice(
    const PresetBank& bank, const std::filesystem::path& path);
std::expected<void, StoreError> export_voice(const std::filesystem::path& path, std::string_view name,
                                             const tessarynth_engine::RackState& rack);
std::expected<void, StoreError> delete_voice_file(const std::filesystem::path& path);
// Ensures the folder and shows it in the desktop's file manager (`xdg-open`, through
// project-core's opener: no shell, no inherited descriptors, the child reaped off the
// editor's thread).
std::expected<void, StoreError> open_bank_folder(const PresetBank& bank);

// ---- file dialogs ----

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

struct DialogIdle {};
struct ImportPending {
  std::unique_ptr<DialogWorker> worker;
};
struct ExportPending {
  std::unique_ptr<DialogWorker> worker;
  std::string name;
  tessarynth_engine::RackState rack;
};
using BankDialog = std::variant<DialogIdle, ImportPending, ExportPending>;

// ---- the editor's bank state and operations ----

enum class VoiceKind { Factory, User };
struct VoiceRef {
  VoiceKind kind = VoiceKind::Factory;
  std::string name;
  friend bool operator==(const VoiceRef&, const VoiceRef&) = default;
};

struct ConfirmReplace {
  std::string name;
  tessarynth_engine::RackState rack;
};
struct ConfirmDelete {
  std::string name;
};
// Loading over a rack with unsaved edits: the voice is loaded once the user accepts.
struct ConfirmDiscardAndLoad {
  VoiceRef voice;
};
using PendingConfirmation = std::variant<std::monostate, ConfirmReplace, ConfirmDelete, ConfirmDiscardAndLoad>;

struct BankState {
  PresetBank bank;
  std::vector<VoiceRef> voices;
  std::string folder;
  std::optional<std::string> selected;
  std::optional<VoiceKind> selected_kind;
  PendingConfirmation pending_confirmation;
  std::string save_name;  // the editor's save-name input
  BankDialogRunner dialog_runner = default_bank_dialog_runner();
  std::string dialog_parent;  // passed to the dialogs as their parent window
  BankDialog dialog;          // declared last: dropped (its dialog cancelled) first; the detached thread ends on its own
};
bool dialog_pending(const BankState& state) noexcept;
// A pending dialog has ended: the next poll_dialog has something to carry out.
bool dialog_has_result(const BankState& state);

BankState make_bank_state(PresetBank bank);
void refresh_voices(BankState& state);

struct BankOutcome {
  std::optional<std::string> status;
  std::optional<tessarynth_engine::RackState> rack;
  bool repaint = false;  // a dialog closed without a result
  bool stored = false;   // the rack was written to the bank
};

BankOutcome load_voice(BankState& state, const VoiceRef& voice);
BankOutcome request_save(BankState& state, std::string_view typed_name, const tessarynth_engine::RackState& rack);
BankOutcome save_from_editor(BankState& state, std::string_view name, const tessarynth_engine::RackState& rack);
BankOutcome resave_selected(BankState& state, const tessarynth_engine::RackState& rack);
BankOutcome confirm_pending(BankState& state);
// A voice whose name a listed user voice already has (ignoring case) waits for the user's
// confirmation as a pending replace; its rack is still given to the editor.
BankOutcome import_from_path(BankState& state, const std::filesystem::path& path);
BankOutcome export_to_path(const std::filesystem::path& path, std::string_view name,
                           const tessarynth_engine::RackState& rack);
// Each starts its dialog when none is pending; a second request meanwhile is ignored.
BankOutcome start_import(BankState& state);
// Exports under the selected voice's name, or "Custom Vocal" when none is selected.
BankOutcome start_export(BankState& state, const tessarynth_engine::RackState& rack);
// Every frame: carries out the pending dialog's result once it has arrived.
BankOutcome poll_dialog(BankState& state);

}  // namespace tessarynth

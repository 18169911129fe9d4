// The editor's bank state and operations: the voices it lists (the factory's, then the
// user's), the selection, the confirmation waiting for the user, the pending file dialog,
// and the operations the editor's requests carry out with the status texts it shows. At
// most one dialog is pending per editor; dropping the state cancels it.
//
// Threads: the editor thread (blocking file I/O on the bank's folder).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/bank_dialogs.hpp"
#include "tessarynth/plugin/preset_bank.hpp"

namespace tessarynth {

inline constexpr std::string_view kImportDialogTitle = "Import Tessarynth Preset";
inline constexpr std::string_view kExportDialogTitle = "Export Tessarynth Preset";
inline constexpr std::string_view kPresetFilterName = "Tessarynth Preset";
inline constexpr std::string_view kUnnamedExportName = "Custom Vocal";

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
// The voice's own rack, as loading it would give, with nothing selected; none when a user
// voice is no longer listed or cannot be read.
std::optional<tessarynth_engine::RackState> voice_rack(const BankState& state, const VoiceRef& voice);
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

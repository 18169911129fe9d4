// The preset bank: the folder of user voices shared by every instance on the machine
// (data home / "presets", one "<name>.typreset.json" per voice), its listing, and the
// save, import, export and delete operations with the status texts the editor shows.
//
// Writers (save, import) serialise on an exclusive lock of data home / ".bank.lock"
// (created 0600), waited on for a bounded time; a lock still held then is "bank busy".
// Listing skips an entry it cannot read instead of giving up on the whole folder.
//
// Threads: blocking file I/O: the host's main thread (program list) or the editor thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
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
std::expected<std::pair<std::string, tessarynth_engine::RackState>, StoreError> import_voice(
    const PresetBank& bank, const std::filesystem::path& path);
std::expected<void, StoreError> export_voice(const std::filesystem::path& path, std::string_view name,
                                             const tessarynth_engine::RackState& rack);
std::expected<void, StoreError> delete_voice_file(const std::filesystem::path& path);
// Ensures the folder and shows it in the desktop's file manager (`xdg-open`); the child is
// reaped on a detached thread so the editor never waits for it.
std::expected<void, StoreError> open_bank_folder(const PresetBank& bank);

// ---- the editor's bank state and operations ----

enum class VoiceKind { Factory, User };
struct VoiceRef {
  VoiceKind kind = VoiceKind::Factory;
  std::string name;
};

struct ConfirmReplace {
  std::string name;
  tessarynth_engine::RackState rack;
};
struct ConfirmDelete {
  std::string name;
};
using PendingConfirmation = std::variant<std::monostate, ConfirmReplace, ConfirmDelete>;

struct BankState {
  PresetBank bank;
  std::vector<VoiceRef> voices;
  std::string folder;
  std::optional<std::string> selected;
  std::optional<VoiceKind> selected_kind;
  PendingConfirmation pending_confirmation;
  std::string save_name;  // the editor's save-name input
};

BankState make_bank_state(PresetBank bank);
void refresh_voices(BankState& state);

struct BankOutcome {
  std::optional<std::string> status;
  std::optional<tessarynth_engine::RackState> rack;
};

BankOutcome load_voice(BankState& state, const VoiceRef& voice);
BankOutcome request_save(BankState& state, std::string_view typed_name, const tessarynth_engine::RackState& rack);
BankOutcome save_from_editor(BankState& state, std::string_view name, const tessarynth_engine::RackState& rack);
BankOutcome resave_selected(BankState& state, const tessarynth_engine::RackState& rack);
BankOutcome confirm_pending(BankState& state);
BankOutcome import_from_path(BankState& state, const std::filesystem::path& path);
BankOutcome export_to_path(const std::filesystem::path& path, std::string_view name,
                           const tessarynth_engine::RackState& rack);

}  // namespace tessarynth

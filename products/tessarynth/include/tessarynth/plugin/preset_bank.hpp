// The preset bank: the folder of user voices shared by every instance on the machine
// (data home / "presets", one "<name>.typreset.json" per voice), its listing in the voices'
// order, and the save, import, export and delete operations on its files. The program list
// reads it; the editor's bank state (tessarynth/editor/bank_state.hpp) works on it.
//
// Writers (save, import) serialise on an exclusive lock of data home / ".bank.lock"
// (created 0600), waited on for a bounded time; a lock still held then is "bank busy".
// Listing skips an entry it cannot read instead of giving up on the whole folder.
//
// Voice files are read only when they are regular files of at most 1 MiB: a chosen FIFO
// or device must not block the editor or fill its memory.
//
// Threads: blocking file I/O: the host's main thread (program list) or the editor thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessarynth-engine/domain/preset_document.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/domain/store_error.hpp"

namespace tessarynth {

inline constexpr std::string_view kVoiceFileSuffix = ".typreset.json";
inline constexpr std::string_view kBankLockName = ".bank.lock";
inline constexpr std::string_view kBankBusyText = "bank busy";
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

std::expected<std::vector<BankVoice>, tessarynth_engine::StoreError> list_bank(const PresetBank& bank);
// Empty on any error.
std::vector<BankVoice> bank_listing(const PresetBank& bank);
std::expected<tessarynth_engine::PresetDocument, tessarynth_engine::StoreError> read_voice_file(
    const std::filesystem::path& path);
std::expected<void, tessarynth_engine::StoreError> write_voice_document(
    const std::filesystem::path& path, const tessarynth_engine::PresetDocument& document);
// The name the voice was saved under.
std::expected<std::string, tessarynth_engine::StoreError> save_voice(const PresetBank& bank, std::string_view name,
                                                                     const tessarynth_engine::RackState& rack);
// The name a voice file imports under and its rack; nothing is written.
std::expected<std::pair<std::string, tessarynth_engine::RackState>, tessarynth_engine::StoreError> read_import(
    const std::filesystem::path& path);
std::expected<std::pair<std::string, tessarynth_engine::RackState>, tessarynth_engine::StoreError> import_voice(
    const PresetBank& bank, const std::filesystem::path& path);
std::expected<void, tessarynth_engine::StoreError> export_voice(const std::filesystem::path& path,
                                                                std::string_view name,
                                                                const tessarynth_engine::RackState& rack);
std::expected<void, tessarynth_engine::StoreError> delete_voice_file(const std::filesystem::path& path);
// The error of `operation` ("delete") on a voice file that is not there.
tessarynth_engine::StoreError missing_voice_file(std::string_view operation, const std::filesystem::path& path);
// Ensures the folder and shows it in the desktop's file manager (`xdg-open`, through
// project-core's opener: no shell, no inherited descriptors, the child reaped off the
// editor's thread).
std::expected<void, tessarynth_engine::StoreError> open_bank_folder(const PresetBank& bank);

// The order of voices in the bank's list: case-insensitive by full Unicode lower case; equal
// folds fall back to the bytes, so "Alto" sorts before "alto" every time.
bool voice_name_order(std::string_view a, std::string_view b);
// The same order for names whose lower case (velt_kit::lower_case) the caller already holds.
bool voice_name_order_folded(std::string_view folded_a, std::string_view a, std::string_view folded_b,
                             std::string_view b) noexcept;
// Two names the bank holds as one voice: equal in Unicode lower case ("Ärger", "ärger").
bool same_voice_name(std::string_view a, std::string_view b);

}  // namespace tessarynth

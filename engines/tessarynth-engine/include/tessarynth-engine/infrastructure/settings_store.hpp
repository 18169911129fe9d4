// The plug-in's data home and its "settings.json", and the crash-safe file write that the
// preset bank uses as well.
//
// Data home: $TESSARYNTH_DATA_HOME, else $XDG_DATA_HOME, else $HOME/.local/share (HOME
// from the user database when unset), followed by "Ostrel Software/Tessarynth". Only
// absolute paths are taken: without one, nothing is persisted (NoDataHome), so a host's
// working folder never receives our files. Folders we create are private (0700).
//
// Saving writes a fresh temporary beside the file, syncs it, renames it over the file and
// syncs the folder, holding ".settings.lock" in the data home so two instances do not
// interleave; a lock another instance holds past the wait fails the save with Busy
// ("settings busy"). A settings file we cannot read is never overwritten: one from a newer
// version (its schema is unknown to us) makes the save fail with that error; a damaged one
// is first kept aside as "settings.json.unreadable".
//
// "settings.json" is read only when it is a regular file of at most 1 MiB, opened
// non-blocking: anything else in its place (a FIFO, a device, a folder, a huge file) fails
// the load with Io "read" instead of holding the caller, and a save leaves it alone.
//
// Threads: blocking file I/O; call from the editor or a worker thread, never the audio
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "project-core/json/json_error.hpp"
#include "tessarynth-engine/domain/store_error.hpp"

namespace tessarynth_engine {

inline constexpr std::uint32_t kSettingsSchemaVersion = 1;

struct StoredAudio {
  std::optional<std::string> input;
  std::optional<std::string> output;
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_frames = 256;
  friend bool operator==(const StoredAudio&, const StoredAudio&) = default;
};

struct StoredVoice {
  std::string name;
  std::optional<std::string> bank;
  friend bool operator==(const StoredVoice&, const StoredVoice&) = default;
};

struct StoredAppearance {
  std::optional<std::string> appearance;
  std::optional<std::string> accent;
  friend bool operator==(const StoredAppearance&, const StoredAppearance&) = default;
};

struct StoredSettings {
  std::uint32_t schema_version = kSettingsSchemaVersion;
  StoredAudio audio;
  std::optional<StoredVoice> last_preset;
  StoredAppearance appearance;
  friend bool operator==(const StoredSettings&, const StoredSettings&) = default;
};

std::expected<StoredSettings, project_core::JsonError> read_stored_settings(std::string_view text);
std::expected<std::string, project_core::JsonError> write_stored_settings(const StoredSettings& settings);

// Where the data home comes from; the defaults read the process environment and the user
// database.
struct DataHomeSources {
  std::function<std::optional<std::string>(std::string_view name)> environment;
  std::function<std::optional<std::string>()> user_home;
};
DataHomeSources process_data_home_sources();

std::expected<std::filesystem::path, StoreError> data_home_dir_from(const DataHomeSources& sources);
std::expected<std::filesystem::path, StoreError> data_home_dir();

// Creates the folder and its missing parents (mode 0700); failure is Io "create".
std::expected<void, StoreError> ensure_data_dir(const std::filesystem::path& path);
// The crash-safe write; failure is Io "save" with the target path.
std::expected<void, StoreError> write_data_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// A missing file gives the default settings.
std::expected<StoredSettings, StoreError> load_settings_in(const std::filesystem::path& data_home);
inline constexpr std::chrono::milliseconds kSettingsLockWait{2000};
std::expected<void, StoreError> save_settings_in(const std::filesystem::path& data_home,
                                                 const StoredSettings& settings,
                                                 std::chrono::milliseconds lock_wait = kSettingsLockWait);

std::expected<StoredSettings, StoreError> load_plugin_settings();
std::expected<void, StoreError> save_plugin_settings(const StoredSettings& settings);

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kSettingsAsideName = "settings.json.unreadable";
inline constexpr std::string_view kSettingsLockName = ".settings.lock";
inline constexpr std::string_view kSettingsBusyText = "settings busy";
inline constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{1} << 20;

}  // namespace tessarynth_engine

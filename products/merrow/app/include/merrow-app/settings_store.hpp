// The program's key-value store: string values kept in memory, read once from "settings.json"
// (a JSON object of strings) in the presets folder and written back only when a value
// changed, by the App's periodic save and at exit.
//
// The file is read strictly (at most 1 MiB; duplicate keys, other value types and trailing
// text refused) and written atomically with owner-only access. A file that exists but
// cannot be read or parsed is never overwritten: the first write moves it aside to
// "settings.json.unreadable-N" (the first free N), and `take_notice` tells the user.
//
// Threads: GUI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "merrow-app/gui_ports.hpp"
#include "merrow-app/user_files.hpp"

namespace merrow {

inline constexpr std::string_view kSettingsFileName = "settings.json";

class SettingsStore final : public KeyValueStore {
 public:
  // Reads `file`; a missing file is an empty store.
  explicit SettingsStore(std::filesystem::path file);
  // The store of "settings.json" in the presets folder (no folder: kept in memory only).
  static SettingsStore open_default();

  std::optional<std::string> read(std::string_view key) const override;
  // False (nothing kept) for a key or value that is not UTF-8.
  bool write(std::string_view key, std::string_view value) override;

  // Writes the file when something changed since the last flush.
  std::expected<void, UserFileError> flush();
  bool dirty() const noexcept { return dirty_; }
  const std::filesystem::path& file() const noexcept { return file_; }
  // A text for the user about the file, once: unreadable at start, or moved aside.
  std::optional<std::string> take_notice();

 private:
  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> values_;
  std::optional<std::string> unreadable_;  // why the file on disk could not be read
  std::optional<std::string> notice_;
  bool dirty_ = false;
};

struct App;

// "could not save the settings in {file}: {error}"
inline constexpr std::string_view kSettingsWriteFailedText = "could not save the settings in {}: {}";

// Writes the store. A failed write is told once until a write succeeds again: as an error
// notice while the window shows, else (at exit) on standard error; a notice of the store
// (its unreadable file moved aside) becomes a warning notice.
void flush_app_settings(App& app, SettingsStore& store, bool window_shown);

// The strict reader of the file's text: an object whose values are strings.
std::expected<std::map<std::string, std::string, std::less<>>, std::string> parse_settings_json(std::string_view text);
std::string format_settings_json(const std::map<std::string, std::string, std::less<>>& values);

}  // namespace merrow

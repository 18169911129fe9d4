// The user's files outside any project: the folders for presets, settings and recordings,
// and the presets file "custom-presets.tsv".
//
// Folders lie below "Ostrel Software"/"Merrow" in the XDG configuration folder (presets and
// settings) or data folder (recordings). Without a home folder they go into a private
// per-user folder in the temporary folder: created 0700, refused unless it is a real
// directory owned by this user, never a shared path.
//
// The presets file: a header line "merrow-presets-v1", then one line per preset: the name and
// 8 values, tab-separated, each value with exactly 4 decimals whatever the locale. Values
// are read by a parser of our own (a whole field: optional sign, digits, fraction, exponent;
// no blanks, hex, infinity or NaN). A file that exists but cannot be read (permission, not
// UTF-8, over 1 MiB) is never overwritten: the next save first moves it aside to
// "custom-presets.tsv.unreadable-N" (the first free N) and says so. Saves are atomic.
//
// Threads: GUI thread; file calls block on file I/O.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merrow {

inline constexpr std::string_view kVendorFolderName = "Ostrel Software";
inline constexpr std::string_view kProductFolderName = "Merrow";
inline constexpr std::string_view kRecordingsFolderName = "Recordings";
inline constexpr std::string_view kPresetsFileName = "custom-presets.tsv";
inline constexpr std::string_view kPresetsHeader = "merrow-presets-v1";
inline constexpr std::uint64_t kUserFileMaxBytes = 1 << 20;
inline constexpr std::size_t kPresetValueCount = 8;

struct UserFileError {
  enum class Kind : std::uint8_t {
    Io,          // a file operation failed: the system's text
    NoFolder,    // "no folder for user files: {}"
    NotPrivate,  // "private folder is not a directory owned by this user: {}"
  };
  Kind kind = Kind::Io;
  std::string detail;

  std::string display() const;
};

// The environment values the folder choice reads; `from_process` takes them from getenv.
struct UserFolderEnv {
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_documents_dir;
  std::optional<std::string> tmpdir;

  static UserFolderEnv from_process();
};

// The private per-user folder used without a home: "<TMPDIR or /tmp>/merrow-<uid>".
std::filesystem::path private_fallback_folder(const UserFolderEnv& env);
// Creates the folder (0700) when missing and checks it: a directory, not a link, owned by
// this user; group and other access are removed.
std::expected<void, UserFileError> ensure_private_folder(const std::filesystem::path& folder);

// The folders, created on the way (failures to create are left to the later file calls).
std::expected<std::filesystem::path, UserFileError> presets_folder(const UserFolderEnv& env);
std::expected<std::filesystem::path, UserFileError> presets_file_path(const UserFolderEnv& env);
// The presets folder as presets_folder names it, without making anything (for runs that only
// read what is there).
std::filesystem::path presets_folder_path(const UserFolderEnv& env);
std::expected<std::filesystem::path, UserFileError> presets_file_path();
std::expected<std::filesystem::path, UserFileError> recordings_dir(const UserFolderEnv& env);
std::expected<std::filesystem::path, UserFileError> recordings_dir();

// The updater's preferences file, in the same folder as the presets and the settings: the
// program keeps all of its settings in one folder.
inline constexpr std::string_view kUpdatePrefsFileName = "updates.json";
std::expected<std::filesystem::path, UserFileError> update_prefs_file_path(const UserFolderEnv& env);

// Earlier versions kept the updater's files in "<configuration folder>/ostrel-software/merrow".
// Moves each file found there into the settings folder (a file of the same name already
// there stays, and so does the old one; lock files are left), then removes the old folders
// once empty. Run once at start, before anything opens those files.
void adopt_legacy_settings(const UserFolderEnv& env);

// Creates the folder and its missing parents (0777 less the umask); failures are ignored.
void ensure_dir(const std::filesystem::path& folder);

// Moves `file` to "<file>.unreadable-N" with the first N from 1 that is free (never
// replacing anything); returns the new path.
std::expected<std::filesystem::path, UserFileError> move_aside_unreadable(const std::filesystem::path& file);

struct CustomPreset {
  std::string name;
  std::array<float, kPresetValueCount> values{};

  bool operator==(const CustomPreset&) const = default;
};

// The eight values clamped into the knobs' ranges (formant to -12..12 semitones); a value
// that is not a number becomes the range's low end.
std::array<float, kPresetValueCount> clamp_knob_set(const std::array<float, kPresetValueCount>& values);

// A whole field as a finite f32: [+-] digits [. digits] [(e|E) [+-] digits], at least one
// digit before or after the point. Anything else is nothing.
std::optional<float> parse_preset_value(std::string_view field);
// The value with exactly 4 decimals and '.' as the point.
std::string format_preset_value(float value);

// The presets of a file's text, skipping the first line and every malformed line.
std::vector<CustomPreset> parse_custom_presets(std::string_view text);
// The file text of the presets; names cleaned (tab, CR, LF to spaces, trimmed), presets
// whose cleaned name is empty left out.
std::string format_custom_presets(const std::vector<CustomPreset>& presets);

struct LoadedPresets {
  std::vector<CustomPreset> presets;
  // The file exists but could not be read: why (it is moved aside at the next save).
  std::optional<std::string> unreadable;
};
LoadedPresets load_custom_presets(const std::filesystem::path& file);
LoadedPresets load_custom_presets();

struct SavedPresets {
  std::optional<std::filesystem::path> moved_aside;  // an unreadable file kept here
};
std::expected<SavedPresets, UserFileError> save_custom_presets(const std::filesystem::path& file,
                                                               const std::vector<CustomPreset>& presets);
std::expected<SavedPresets, UserFileError> save_custom_presets(const std::vector<CustomPreset>& presets);

// Whether the file at `file` exists and cannot be read as UTF-8 text of at most 1 MiB; the
// reason when so. A missing file is readable (nothing to keep).
std::optional<std::string> unreadable_reason(const std::filesystem::path& file);

}  // namespace merrow

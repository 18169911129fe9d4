// The user's preferences in the program's key-value store.
//
// Keys: "merrow.appearance" ("system", "light", "dark"), "merrow.accent" ("blue", "teal",
// "orange", "graphite"; anything else reads as orange) and "merrow.recent" (a bracketed list
// of quoted paths, at most 8). An unrecognised appearance falls back to Dark with a warning
// for the user; the accent and the recent files are still read, so the next save keeps them.
// A recent path that is not UTF-8 has no form in the list and is left out of it.
//
// The interface language is the toolkit's (`ToolkitPort::start`): its saved choice or the
// system locale, overridden for this run only by MERROW_LANGUAGE (an empty value counts as
// unset). Only the Language menu stores a choice.
//
// Threads: GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merrow-app/gui_ports.hpp"

namespace merrow {

inline constexpr std::string_view kAppearanceKey = "merrow.appearance";
inline constexpr std::string_view kAccentKey = "merrow.accent";
inline constexpr std::string_view kRecentKey = "merrow.recent";
inline constexpr const char* kLanguageVariable = "MERROW_LANGUAGE";
inline constexpr std::size_t kMaxRecentFiles = 8;
// The ONNX Runtime library the user chose for SwiftF0 (a path).
inline constexpr std::string_view kOnnxRuntimeKey = "swift_f0.onnx_runtime";
inline constexpr std::string_view kUnrecognizedAppearanceText = "Unrecognized saved appearance preference: {}";

// The view state's appearance and accent bytes (`WorkspaceState`); the UI kit's themes take
// the same values.
enum class Appearance : std::uint8_t { System = 0, Light = 1, Dark = 2 };
enum class Accent : std::uint8_t { Blue = 0, Teal = 1, Orange = 2, Graphite = 3 };
// Checked decoders of the bytes: an unknown value reads as System and Blue.
constexpr Appearance appearance_from_byte(std::uint8_t b) { return b <= 2 ? Appearance{b} : Appearance::System; }
constexpr Accent accent_from_byte(std::uint8_t b) { return b <= 3 ? Accent{b} : Accent::Blue; }

struct SavedSettings {
  std::vector<std::filesystem::path> recent_files;
  Appearance appearance = Appearance::Dark;
  Accent accent = Accent::Orange;
  std::optional<std::string> warning;
};

// Reads the three keys (no store: the defaults). Never fails.
SavedSettings read_settings(const KeyValueStore* store);
// Writes the three keys; the recent list cut to 8, paths that are not UTF-8 left out.
void save_settings(KeyValueStore& store, Appearance appearance, Accent accent,
                   std::span<const std::filesystem::path> recent_files);

// The ONNX Runtime library to hand the engine: the command line's `option` (already absolute)
// first, else the store's "swift_f0.onnx_runtime" (an empty value counts as unset; "~/" is
// the home folder; any other relative path is taken from `settings_folder`, the settings
// file's own). None: the locator searches on its own.
std::optional<std::filesystem::path> chosen_onnx_runtime(const std::optional<std::filesystem::path>& option,
                                                         const KeyValueStore* store,
                                                         const std::filesystem::path& settings_folder,
                                                         const std::optional<std::string>& home);
// Where that library was given, as a failure to find it names it: "--ort-library" for the
// option, else the setting.
std::string chosen_onnx_runtime_origin(const std::optional<std::filesystem::path>& option);

// The list notation of the recent files: ["a","b"] with JSON string escapes.
std::string encode_recent_files(std::span<const std::filesystem::path> recent_files);
// Nothing when the text is not such a list; duplicates dropped (first kept), cut to 8.
std::optional<std::vector<std::filesystem::path>> decode_recent_files(std::string_view text);

}  // namespace merrow

// The user's preferences in the shell's key-value store, and the interface language at start.
//
// Keys: "merrow.appearance" ("system", "light", "dark"), "merrow.accent" ("blue", "teal",
// "orange", "graphite"; anything else reads as orange) and "merrow.recent" (a bracketed list
// of quoted paths, at most 8). An unrecognised appearance falls back to Dark with a warning
// for the user; the accent and the recent files are still read, so the next save keeps them.
// A recent path that is not UTF-8 has no form in the list and is left out of it.
//
// The language: the kit's saved choice or the system locale, overridden for this run only by
// MERROW_LANGUAGE (an empty value counts as unset). Only the Language menu stores a choice.
//
// Threads: GUI thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/memory.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme_bytes.hpp"

namespace merrow {

inline constexpr std::string_view kAppearanceKey = "merrow.appearance";
inline constexpr std::string_view kAccentKey = "merrow.accent";
inline constexpr std::string_view kRecentKey = "merrow.recent";
inline constexpr const char* kLanguageVariable = "MERROW_LANGUAGE";
inline constexpr std::size_t kMaxRecentFiles = 8;
inline constexpr std::string_view kUnrecognizedAppearanceText = "Unrecognized saved appearance preference: {}";

struct SavedSettings {
  std::vector<std::filesystem::path> recent_files;
  velt_kit::Appearance appearance = velt_kit::Appearance::Dark;
  velt_kit::Accent accent = velt_kit::Accent::Orange;
  velt_kit::Language language = velt_kit::Language::en;
  std::optional<std::string> warning;
};

// Installs the kit's fonts, chooses the language, and reads the three keys (no store:
// the defaults). Never fails.
SavedSettings read_settings(ui_core::Context& ctx, const ui_core::PersistStore* store);
// Writes the three keys; the recent list cut to 8, paths that are not UTF-8 left out.
void save_settings(ui_core::PersistStore& store, velt_kit::Appearance appearance, velt_kit::Accent accent,
                   std::span<const std::filesystem::path> recent_files);

// The list notation of the recent files: ["a","b"] with JSON string escapes.
std::string encode_recent_files(std::span<const std::filesystem::path> recent_files);
// Nothing when the text is not such a list; duplicates dropped (first kept), cut to 8.
std::optional<std::vector<std::filesystem::path>> decode_recent_files(std::string_view text);

}  // namespace merrow

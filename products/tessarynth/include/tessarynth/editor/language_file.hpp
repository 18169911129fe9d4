// The editor's interface language, kept across starts in a small "language" file beside
// settings.json in the plug-in's data home (settings.json's reader refuses keys it does not
// know, so the choice lives apart). One line: the language's code ("de", "zh-CN").
//
// A missing, unreadable, oversized or unknown file reads as no choice and is left as it is.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tessarynth-engine/infrastructure/settings_store.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

inline constexpr std::string_view kLanguageFileName = "language";

std::optional<velt_kit::Language> read_language_file(const std::filesystem::path& data_home);
// Written atomically; the folder is made when missing.
std::expected<void, tessarynth_engine::StoreError> write_language_file(const std::filesystem::path& data_home,
                                                                       velt_kit::Language language);

}  // namespace tessarynth

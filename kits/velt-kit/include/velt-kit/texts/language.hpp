// The ten interface languages, the choice of the active one at start, and where it is kept.
//
// The active language lives in the context's memory as one byte under the global id
// "velt.language.active" (temporary: each start derives it again); the user's explicit choice
// is its code text under "velt.language.selection" (persisted with the window's state). Only
// `set_language` (the language menu) writes the saved choice; start-up and environment
// overrides change the session's language only. Every change also tells the context's text
// system, so Han text is shaped with the regional forms of the language.
//
// Threads: GUI thread only; each accessor takes the context's memory lock for one operation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_core {
class Context;
}

namespace velt_kit {

// The order indexes the overlays, the per-language text records and the language menu.
enum class Language : std::uint8_t { en, zh_cn, zh_hant, ja, ko, de, fr, es, pt, ru };

inline constexpr std::size_t kLanguageCount = 10;
// The byte that stands for "no language" (an absent memory entry, a failed parse).
inline constexpr std::uint8_t kNoLanguage = 10;

inline constexpr Language kLanguages[kLanguageCount] = {
    Language::en, Language::zh_cn, Language::zh_hant, Language::ja, Language::ko,
    Language::de, Language::fr,    Language::es,      Language::pt, Language::ru};

// "en", "zh-CN", "zh-Hant", "ja", "ko", "de", "fr", "es", "pt", "ru".
std::string_view language_code(Language language);
// The language's name in itself, as language choices show it ("Deutsch", "简体中文").
std::string_view language_native_name(Language language);
// The BCP 47 tag text is shaped in ("zh-Hans" for simplified Chinese, else the code).
std::string_view language_shaping_tag(Language language);
// Checked decoder for a byte from memory or settings: 0..9 are languages, anything else
// (10 included) reads as English.
Language language_from_byte(std::uint8_t byte);

// A locale or language tag ("de_DE.UTF-8", "zh-Hant-TW", "C") to an interface language.
std::optional<Language> parse_language_tag(std::string_view text);

// The candidate locales of the environment: every piece of LANGUAGE (split at ":"), then
// LC_ALL, LC_MESSAGES and LANG; each cut at "." or "@", "_" made "-", duplicates dropped.
// Unset, empty or non-UTF-8 variables are skipped.
std::vector<std::string> system_locales();
// The first entry that `parse_language_tag` accepts.
std::optional<Language> first_supported_locale(std::span<const std::string> locales);

// Chooses the active language at start: the saved choice when it parses, else the first
// supported system locale, else English. Writes only the active language.
void init_language(ui_core::Context& ctx);
// `init_language`, then the value of the environment variable `variable` (when set and not
// empty) overrides the session's language; a value that names no language means English.
// The saved choice is never written here.
void init_language_with_override(ui_core::Context& ctx, const char* variable);
// The user's explicit choice: saved and made active under one lock; asks for a repaint.
void set_language(ui_core::Context& ctx, Language language);

// The active language; English when none is stored.
Language active_language(const ui_core::Context& ctx);
// The stored byte, or kNoLanguage when none is stored.
std::uint8_t active_language_raw(const ui_core::Context& ctx);

// Memory accessors behind the above.
std::optional<std::string> saved_language_selection(ui_core::Context& ctx);
void store_active_language(ui_core::Context& ctx, Language language);
void store_language(ui_core::Context& ctx, Language language);

}  // namespace velt_kit

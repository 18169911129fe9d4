/*
 * Holds the active language and works out which one to start with. The active one is a byte in
 * context memory, while the user's own choice is also persisted as a language code. At startup the
 * saved code is tried first, then the locales named by the environment, then English. Both
 * functions that store a language also pass it to the text system, so shaping follows the
 * interface; writing the memory record directly would leave the two out of step.
 */
#include "velt-kit/texts/language.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "ui-core/context.hpp"
#include "ui-core/utf8.hpp"

namespace velt_kit {
namespace {

// Both arrays are indexed by the value of Language, so their order must match the enum.
constexpr std::array<std::string_view, kLanguageCount> kCodes = {"en", "zh-CN", "zh-Hant", "ja", "ko",
                                                                  "de", "fr",    "es",      "pt", "ru"};
constexpr std::array<std::string_view, kLanguageCount> kNativeNames = {
    "English", "简体中文", "繁體中文", "日本語", "한국어", "Deutsch", "Français", "Español", "Português", "Русский"};

// Two records with separate jobs: this one holds the byte in use now, the selection below the code
// that is read back at startup.
const ui_core::Id& active_id() {
  static const ui_core::Id id = ui_core::Id::global("velt.language.active");
  return id;
}
const ui_core::Id& selection_id() {
  static const ui_core::Id id = ui_core::Id::global("velt.language.selection");
  return id;
}

// An out-of-range value maps to 0, which keeps the array lookups within bounds.
std::size_t index_of(Language language) {
  const auto i = static_cast<std::size_t>(language);
  return i < kLanguageCount ? i : 0;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Unicode white space (the characters with the White_Space property) at the front.
std::size_t space_length(std::string_view s) {
  static constexpr std::string_view kMulti[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (s.empty()) return 0;
  const char c = s.front();
  // The range covers tab, line feed, vertical tab, form feed and carriage return. The result is a
  // length in bytes, 0 when no space leads.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (const std::string_view m : kMulti)
    if (s.starts_with(m)) return m.size();
  return 0;
}

std::string_view trim(std::string_view s) {
  for (std::size_t n; (n = space_length(s)) > 0;) s.remove_prefix(n);
  // From the back: step to the start of the last code point and test it.
  while (!s.empty()) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the loop backs over them to the lead
    // byte, at most 4 bytes in all. A trailing U+3000 is thus tested as its whole 3 bytes.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    const std::string_view last = s.substr(start);
    if (space_length(last) != last.size()) break;
    s.remove_suffix(last.size());
  }
  return s;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Chooses between the two Chinese variants by the first subtag that matters, after up to three of
// three letters: "zh-yue-hk" skips "yue" and gives zh_hant. A bare "zh" or an unlisted region
// gives zh_cn. Subtags arrive in lower case.
std::optional<Language> chinese(const std::vector<std::string>& subtags) {
  std::size_t i = 1;
  for (int skipped = 0; skipped < 3 && i < subtags.size(); ++skipped, ++i) {
    const std::string& s = subtags[i];
    if (!(s.size() == 3 && std::all_of(s.begin(), s.end(), ascii_alpha))) break;
  }
  if (i >= subtags.size()) return Language::zh_cn;
  const std::string& next = subtags[i];
  if (next.size() == 2) return (next == "tw" || next == "hk" || next == "mo") ? Language::zh_hant : Language::zh_cn;
  if (next.size() == 4) {
    if (next == "hans") return Language::zh_cn;
    if (next == "hant") return Language::zh_hant;
    // No value here lets first_supported_locale go on to the user's next locale, as with
    // "zh-latn".
    if (std::all_of(next.begin(), next.end(), ascii_alpha)) return std::nullopt;  // another script
    return Language::zh_cn;
  }
  return Language::zh_cn;
}

void tell_text_system(ui_core::Context& ctx, Language language) {
  ctx.text_system().set_language(language_shaping_tag(language));
}

// A variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string_view> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  // This views the environment's own storage, so callers copy it before the environment can
  // change.
  const std::string_view s(v);
  if (!ui_core::utf8_is_valid(s)) return std::nullopt;
  return s;
}

}  // namespace

std::string_view language_code(Language language) { return kCodes[index_of(language)]; }

std::string_view language_native_name(Language language) { return kNativeNames[index_of(language)]; }

// Simplified Chinese is named by its script here, not by the region used in its saved code.
std::string_view language_shaping_tag(Language language) {
  return language == Language::zh_cn ? std::string_view("zh-Hans") : language_code(language);
}

Language language_from_byte(std::uint8_t byte) {
  return byte < kLanguageCount ? static_cast<Language>(byte) : Language::en;
}

// Takes both language tags and POSIX locale names. "de_DE.UTF-8" is cut to "de_DE", split into
// "de" and "de", and gives German. Outside Chinese only the first subtag decides, so "en-GB" is
// English.
std::optional<Language> parse_language_tag(std::string_view text) {
  std::string_view s = trim(text);
  if (const std::size_t cut = s.find_first_of(".@"); cut != std::string_view::npos) s = trim(s.substr(0, cut));
  if (equals_ascii_nocase(s, "c") || equals_ascii_nocase(s, "posix")) return Language::en;

  std::vector<std::string> subtags(1);
  for (const char raw : s) {
    const char c = raw == '_' ? '-' : ascii_lower(raw);
    if (c == '-') {
      subtags.emplace_back();
    } else {
      if (!ascii_alpha(c) && !ascii_digit(c)) return std::nullopt;
      subtags.back() += c;
    }
  }
  // The list starts with one empty subtag, so empty input is refused here, as are "en-" and
  // "en--us".
  for (const std::string& t : subtags)
    if (t.empty() || t.size() > 8) return std::nullopt;

  const std::string& first = subtags.front();
  static constexpr std::pair<std::string_view, Language> kPrimary[] = {
      {"en", Language::en}, {"ja", Language::ja}, {"ko", Language::ko}, {"de", Language::de},
      {"fr", Language::fr}, {"es", Language::es}, {"pt", Language::pt}, {"ru", Language::ru}};
  for (const auto& [code, language] : kPrimary)
    if (first == code) return language;
  if (first == "zh") return chinese(subtags);
  return std::nullopt;
}

// Lists locales in order of preference: the entries of LANGUAGE, split at colons, then the three
// single variables. With LANGUAGE "pt_BR:en" and LANG "pt_BR.UTF-8" the result is "pt-BR", "en",
// as a repeat keeps its first place.
std::vector<std::string> system_locales() {
  std::vector<std::string> taken;
  if (const auto language = env_text("LANGUAGE")) {
    std::string_view rest = *language;
    for (;;) {
      const std::size_t colon = rest.find(':');
      taken.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const auto v = env_text(name)) taken.emplace_back(*v);

  std::vector<std::string> out;
  for (const std::string& t : taken) {
    std::string n = t.substr(0, t.find_first_of(".@"));
    std::replace(n.begin(), n.end(), '_', '-');
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  }
  return out;
}

std::optional<Language> first_supported_locale(std::span<const std::string> locales) {
  for (const std::string& l : locales)
    if (const auto language = parse_language_tag(l)) return language;
  return std::nullopt;
}

// A saved code that no longer parses counts as none. The result goes to memory only, so a detected
// language doesn't become a saved choice and later starts look at the system again.
void init_language(ui_core::Context& ctx) {
  std::optional<Language> language;
  if (const auto saved = saved_language_selection(ctx)) language = parse_language_tag(*saved);
  if (!language) {
    const std::vector<std::string> locales = system_locales();
    language = first_supported_locale(locales);
  }
  store_active_language(ctx, language.value_or(Language::en));
}

// The override comes after the normal start and isn't persisted. A value that doesn't parse gives
// English, not the saved language.
void init_language_with_override(ui_core::Context& ctx, const char* variable) {
  init_language(ctx);
  const char* v = variable != nullptr ? std::getenv(variable) : nullptr;
  if (v == nullptr || *v == '\0') return;  // unset and empty alike keep the saved choice
  store_active_language(ctx, parse_language_tag(v).value_or(Language::en));
}

void set_language(ui_core::Context& ctx, Language language) {
  store_language(ctx, language);
  ctx.request_repaint();
}

// Gives kNoLanguage until a language is stored, which active_language can't show because it always
// returns a real one.
std::uint8_t active_language_raw(const ui_core::Context& ctx) {
  return ctx.memory().get<std::uint8_t>(active_id()).value_or(kNoLanguage);
}

Language active_language(const ui_core::Context& ctx) { return language_from_byte(active_language_raw(ctx)); }

std::optional<std::string> saved_language_selection(ui_core::Context& ctx) {
  return ctx.memory().get_persisted<std::string>(selection_id());
}

// Leaves the persisted selection alone; store_language is the one that writes both.
void store_active_language(ui_core::Context& ctx, Language language) {
  ctx.memory().insert(active_id(), static_cast<std::uint8_t>(index_of(language)));
  tell_text_system(ctx, language);
}

void store_language(ui_core::Context& ctx, Language language) {
  ctx.memory().insert_with_persisted(active_id(), static_cast<std::uint8_t>(index_of(language)), selection_id(),
                                     std::string(language_code(language)));
  tell_text_system(ctx, language);
}

}  // namespace velt_kit

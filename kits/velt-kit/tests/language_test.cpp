/*
 * Checks how the interface language is chosen: tags are parsed into a Language, the locale
 * variables become an ordered list of candidates, and init_language or init_language_with_override
 * weighs those against the persisted selection. Two entries in the context's memory hold the
 * result, "velt.language.selection" for an explicit choice and "velt.language.active" for the
 * session, and the tests pin which call writes which. Tests that set environment variables use the
 * LocaleEnvironment fixture, and MapStore carries saved memory from one context to the next. The
 * last test follows the active language into text layout by comparing glyph ids.
 */
#include "velt-kit/texts/language.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"

namespace velt_kit {
namespace {

// Saves the locale variables (and MERROW_LANGUAGE) and puts them back afterwards, so a test
// can set them freely without leaking into the next one.
class LocaleEnvironment : public ::testing::Test {
 protected:
  // Only the names listed here are cleared and restored, so a test that sets another variable has
  // to add it.
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "MERROW_LANGUAGE"};

  void SetUp() override {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // The value is copied before the variable is removed, since the pointer from getenv need not
      // outlive a change to the environment. nullopt records "was unset", which is not the same as
      // set but empty.
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(n);
    }
  }
  void TearDown() override {
    // Both states are put back: a saved string, even an empty one, is set again, and nullopt
    // removes the variable.
    for (const auto& [n, v] : saved_) {
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
      else ::unsetenv(n.c_str());
    }
  }
  // The final 1 makes setenv overwrite, which tests that set LANG or LANGUAGE more than once
  // depend on.
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  // Filled by SetUp with one entry per name in kNames.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Keeps persisted values in a map that outlives the context that saved them, so a second context
// can load them as a new process would.
class MapStore : public ui_core::PersistStore {
 public:
  std::optional<std::string> read(std::string_view key) const override {
    // The map compares std::string keys only, so the view is copied for the lookup. A missing key
    // gives nullopt, not an empty string.
    const auto it = values_.find(std::string(key));
    return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool write(std::string_view key, std::string_view value) override {
    values_[std::string(key)] = std::string(value);
    return true;
  }

 private:
  std::map<std::string, std::string> values_;
};

TEST(LanguageTag, ParsesLocalesAndTags) {
  // The Chinese rows pin the precedence: an explicit script beats the region, so "zh-Hans-TW" is
  // zh_cn and "zh-Hant-CN" is zh_hant, and without a script TW or HK selects zh_hant.
  const std::pair<std::string_view, std::optional<Language>> cases[] = {
      {"de_DE.UTF-8", Language::de},
      {"C.UTF-8", Language::en},
      {"C", Language::en},
      {"posix", Language::en},
      {"POSIX", Language::en},
      {"en_US@euro", Language::en},
      {"  ja_JP.eucJP  ", Language::ja},
      {"\u3000ko-KR\u00A0", Language::ko},  // Unicode white space trimmed
      {"zh_TW", Language::zh_hant},
      {"zh-Hant-CN", Language::zh_hant},
      {"zh_TW.UTF-8", Language::zh_hant},
      {"zh-HK", Language::zh_hant},
      {"zh-Hans-TW", Language::zh_cn},
      {"zh", Language::zh_cn},
      {"zh-SG", Language::zh_cn},
      {"zh-yue", Language::zh_cn},
      {"zh-yue-hk", Language::zh_hant},  // extended subtag skipped, then the region
      {"zh-cmn-Hant", Language::zh_hant},
      {"zh-Latn", std::nullopt},  // another script
      {"zh-H4nt", Language::zh_cn},  // four characters with a digit
      {"zh-419", Language::zh_cn},
      {"pt-BR", Language::pt},
      {"de-AT", Language::de},
      {"fr-CA", Language::fr},
      {"es_MX", Language::es},
      {"ru_RU.KOI8-R", Language::ru},
      {"ru-", std::nullopt},
      {"de--AT", std::nullopt},
      {"de-abcdefghi", std::nullopt},  // a subtag of 9 characters
      {"english", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"it_IT", std::nullopt},
      {"d\u00E9", std::nullopt},
  };
  // The optionals are compared whole, so a nullopt row demands a refusal and would fail on a
  // fallback to English.
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_language_tag(text), want) << "\"" << text << "\"";
  // Round trip: the code of each entry in kLanguages must parse back to that same language.
  for (const Language l : kLanguages) EXPECT_EQ(parse_language_tag(language_code(l)), l) << language_code(l);
}

TEST(LanguageByte, DecodesCheckedAndNamesEachLanguage) {
  // Byte 9 is still a language while 10 already decodes to English, which pins the end of the
  // valid range.
  EXPECT_EQ(language_from_byte(5), Language::de);
  EXPECT_EQ(language_from_byte(9), Language::ru);
  EXPECT_EQ(language_from_byte(10), Language::en);
  EXPECT_EQ(language_from_byte(255), Language::en);
  EXPECT_EQ(language_native_name(Language::zh_hant), "繁體中文");
  // The two Chinese variants name their script for shaping, while Japanese keeps its plain code.
  EXPECT_EQ(language_shaping_tag(Language::zh_cn), "zh-Hans");
  EXPECT_EQ(language_shaping_tag(Language::zh_hant), "zh-Hant");
  EXPECT_EQ(language_shaping_tag(Language::ja), "ja");
}

TEST_F(LocaleEnvironment, SystemLocalesTakeAllOfLanguageFirstThenTheOthers) {
  // The fixture has removed the variables, so whatever is listed below comes from the values set
  // here.
  EXPECT_TRUE(system_locales().empty());

  set("LANGUAGE", "de:fr");
  set("LANG", "de_DE.UTF-8");
  // LANGUAGE is split at its colons and keeps its order. LANG follows, with the encoding dropped
  // and the underscore turned into a hyphen: "de_DE.UTF-8" becomes "de-DE".
  EXPECT_EQ(system_locales(), (std::vector<std::string>{"de", "fr", "de-DE"}));

  set("LANGUAGE", "");
  set("LC_ALL", "C");
  // An empty LANGUAGE adds no entry, and LC_ALL goes ahead of LANG without hiding it.
  EXPECT_EQ(system_locales(), (std::vector<std::string>{"C", "de-DE"}));
  // "C" parses as English, so the search ends there and does not reach the German entry.
  EXPECT_EQ(first_supported_locale(system_locales()), Language::en);

  ::unsetenv("LC_ALL");
  set("LANGUAGE", "it::pt_BR:it");
  set("LC_MESSAGES", "ja_JP.UTF-8@x");
  set("LANG", "\xFF\xFE");  // not UTF-8: skipped
  const std::vector<std::string> locales = system_locales();
  // The empty item between the two colons stays as "", the second "it" is dropped as a duplicate,
  // and LC_MESSAGES loses both its encoding and its @ modifier.
  EXPECT_EQ(locales, (std::vector<std::string>{"it", "", "pt-BR", "ja-JP"}));
  // Neither "it" nor "" names a supported language, so "pt-BR" is the first entry that parses.
  EXPECT_EQ(first_supported_locale(locales), Language::pt);
  EXPECT_EQ(first_supported_locale(std::vector<std::string>{"", "xx"}), std::nullopt);
}

TEST_F(LocaleEnvironment, InitLanguagePrefersTheSavedChoiceThenTheLocale) {
  struct Case {
    const char* saved;  // null: none
    const char* lang;   // null: unset
    Language want;
  };
  const Case cases[] = {
      {"ja", "de_DE.UTF-8", Language::ja},
      {"zh-Hant", nullptr, Language::zh_hant},
      {"klingon", "de_DE.UTF-8", Language::de},  // unparsable saved choice is passed over
      {nullptr, "fr_FR.UTF-8", Language::fr},
      {nullptr, "it_IT.UTF-8", Language::en},
      {nullptr, nullptr, Language::en},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.saved ? c.saved : "-") + " / " + (c.lang ? c.lang : "-"));
    // LANG belongs to the process and outlasts each turn of the loop, so a null row has to remove
    // what the row before it set.
    if (c.lang) set("LANG", c.lang);
    else ::unsetenv("LANG");
    ui_core::Context ctx;
    // The selection is planted directly under its memory id, which lets the test store text that
    // is no language, such as "klingon".
    if (c.saved) ctx.memory().insert_persisted(ui_core::Id::global("velt.language.selection"), std::string(c.saved));
    EXPECT_EQ(active_language_raw(ctx), kNoLanguage);  // nothing before init
    init_language(ctx);
    EXPECT_EQ(active_language(ctx), c.want);
    // Only an explicit choice writes the selection: an unparsable one stays as it was.
    EXPECT_EQ(saved_language_selection(ctx), c.saved ? std::optional<std::string>(c.saved) : std::nullopt);
  }
}

TEST_F(LocaleEnvironment, SetLanguageSurvivesARestartAndBeatsTheLocale) {
  MapStore store;
  {
    // The end of this block ends the first session: the harness and its context are destroyed and
    // only the store carries the choice on.
    ui_harness::Harness h;
    const auto& out = h.frame([](ui_core::Context& ctx) { set_language(ctx, Language::ja); });
    // set_language asks for a repaint at once, so the new language does not wait for the next
    // input.
    EXPECT_EQ(out.repaint_after, 0.0);
    EXPECT_EQ(active_language(h.context()), Language::ja);
    EXPECT_EQ(saved_language_selection(h.context()), "ja");
    ASSERT_TRUE(h.context().memory().save(store));
  }
  set("LANG", "de_DE.UTF-8");
  ui_core::Context restarted;
  ASSERT_TRUE(restarted.memory().load(store));
  EXPECT_EQ(active_language(restarted), Language::en);  // the active value is not persisted
  init_language(restarted);
  EXPECT_EQ(active_language(restarted), Language::ja);
}

TEST_F(LocaleEnvironment, EnvironmentOverrideSetsTheSessionOnly) {
  struct Case {
    const char* value;  // null: unset
    Language want;
  };
  const Case cases[] = {
      {nullptr, Language::ko},
      {"", Language::ko},  // empty counts as unset
      {"fr", Language::fr},
      {"ru_RU.UTF-8", Language::ru},
      {"xx", Language::en},  // names no language: English
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) set("MERROW_LANGUAGE", c.value);
    else ::unsetenv("MERROW_LANGUAGE");
    ui_core::Context ctx;
    // "ko" is saved in each case, so Korean as the result means the override was passed over. For
    // "xx" the result is English, which shows that a bad override does not fall back to the saved
    // choice.
    ctx.memory().insert_persisted(ui_core::Id::global("velt.language.selection"), std::string("ko"));
    init_language_with_override(ctx, "MERROW_LANGUAGE");
    EXPECT_EQ(active_language(ctx), c.want);
    // A session overridden to "fr" still has "ko" saved for a later one without the override.
    EXPECT_EQ(saved_language_selection(ctx), "ko");
  }
}

TEST(ActiveLanguage, AbsentOrForeignEntriesReadAsEnglish) {
  ui_core::Context ctx;
  // The id is spelled out so that entries of the wrong type or range can be planted. It has to
  // match the one that active_language_raw reads.
  const ui_core::Id id = ui_core::Id::global("velt.language.active");
  EXPECT_EQ(active_language_raw(ctx), kNoLanguage);
  ctx.memory().insert(id, 5);  // an int, not the language byte: absent
  EXPECT_EQ(active_language_raw(ctx), kNoLanguage);
  EXPECT_EQ(active_language(ctx), Language::en);
  // The right type this time, but 200 is out of range and the checked decoding turns it into
  // English.
  ctx.memory().insert(id, std::uint8_t{200});
  EXPECT_EQ(active_language(ctx), Language::en);
  // Sets the session value only, es being byte 7, and leaves no selection behind. store_language
  // further down writes both.
  store_active_language(ctx, Language::es);
  EXPECT_EQ(active_language_raw(ctx), 7);
  EXPECT_EQ(saved_language_selection(ctx), std::nullopt);
  store_language(ctx, Language::pt);
  EXPECT_EQ(active_language(ctx), Language::pt);
  EXPECT_EQ(saved_language_selection(ctx), "pt");
}

}  // namespace
}  // namespace velt_kit

namespace velt_kit {
namespace {

// A file that cannot be opened gives an empty vector rather than an error, and the test below
// takes that as its cue to skip.
std::vector<unsigned char> read_all(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(ActiveLanguage, ShapesHanTextInTheInterfaceLanguage) {
  // Face 0 of Debian's collection is Japanese; Chinese must still get Chinese forms.
  static const std::vector<unsigned char> noto = read_all(VELT_TEST_NOTO_CJK_FONT);
  if (noto.empty()) GTEST_SKIP() << "no Noto Sans CJK at " << VELT_TEST_NOTO_CJK_FONT << " (fonts-noto-cjk)";
  ui_core::Context ctx;
  // Placed first in its family, so that the ideographs are drawn from this collection and not from
  // a font already there.
  const ui_core::FamilyPlacement first[] = {{ui_core::FontFamily::proportional, ui_core::FontPriority::first}};
  ASSERT_TRUE(ctx.text_system().add_font("noto-cjk", ui_core::FontData{noto, 0, {}}, first));
  // Lays out the same three ideographs under a language and returns their glyph ids. The code
  // points are shared between Chinese and Japanese, so only the glyph ids can tell which regional
  // form was taken.
  const auto glyphs = [&](Language l) {
    // layout_text is given no language, so the active one has to reach the shaper through the
    // context.
    store_active_language(ctx, l);
    std::vector<std::uint32_t> out;
    for (const auto& g : ctx.layout_text("\u76F4\u9AA8\u9AD8", ui_core::FontId{16.0f})->glyphs) out.push_back(g.glyph);
    return out;
  };
  const auto ja = glyphs(Language::ja);
  const auto zh_cn = glyphs(Language::zh_cn);
  const auto zh_hant = glyphs(Language::zh_hant);
  EXPECT_NE(ja, zh_cn);
  EXPECT_NE(zh_cn, zh_hant);
  // A second request for Japanese catches a layout wrongly reused from the language before it.
  EXPECT_EQ(glyphs(Language::ja), ja);  // and back again
}

}  // namespace
}  // namespace velt_kit

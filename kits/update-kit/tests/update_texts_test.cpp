/*
 * Checks the update texts as data: each language's row is flattened into an array, so the tests
 * can walk the fields by index and compare whole rows. English, and two Japanese texts, are pinned
 * literally; the other rows are checked for gaps, copies, stray braces and some typography. The
 * last test goes through a UI context to see which row is chosen and when English steps in.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "ui-harness/harness.hpp"
#include "update-kit/update_texts.hpp"

namespace {

// The order matters: the English row below is listed in it, and the Chinese test names fields by
// index. A text that is not added here escapes the checks, and the size 14 is repeated wherever
// the array type is spelled out.
std::array<std::string_view, 14> fields(const update_kit::UpdateTexts& t) {
  return {t.title,          t.auto_check,     t.check_for_updates, t.checking,  t.up_to_date,
          t.new_version,    t.download_update, t.downloading,      t.show_installer, t.install_update,
          t.preparing,      t.ready,          t.incomplete,        t.package_managed};
}

// The translations are checked for what can go wrong with them (a text left out, a row that
// copies another); the wording itself is the translators' and is not typed out again here.
TEST(UpdateTexts, EveryLanguageFillsEveryTextAndNoTwoLanguagesShareASet) {
  // Views compare by content, so a row counts as a copy only if all 14 texts match; single texts
  // may be shared between languages.
  std::set<std::array<std::string_view, 14>> sets;
  for (const velt_kit::Language l : velt_kit::kLanguages) {
    SCOPED_TRACE(std::string(velt_kit::language_code(l)));
    const auto texts = fields(update_kit::update_texts_for(l));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_FALSE(texts[i].empty()) << "field " << i;
      // Finds either brace, since the set is searched character by character.
      EXPECT_EQ(texts[i].find_first_of("{}"), std::string_view::npos) << "field " << i << ": no placeholders";
    }
    EXPECT_TRUE(sets.insert(texts).second) << "the same set as another language";
  }
}

TEST(UpdateTexts, EnglishAndJapaneseAnchorTexts) {
  EXPECT_EQ(fields(update_kit::update_texts_for(velt_kit::Language::en)),
            (std::array<std::string_view, 14>{
                "Software Update", "Automatically check for updates", "Check for updates", "Checking\u2026",
                "You are up to date", "New version", "Download update", "Downloading", "Show downloaded installer",
                "Install update", "Preparing installation\u2026",
                "Update ready. Save your work, quit the app normally, then reopen it.", "Update did not complete",
                "This build is updated by your system\u2019s package manager."}));
  const update_kit::UpdateTexts& ja = update_kit::update_texts_for(velt_kit::Language::ja);
  EXPECT_EQ(ja.title, "ソフトウェア更新");
  EXPECT_EQ(ja.ready, "更新の準備ができました。作業を保存し、アプリを終了して開き直してください。");
}

TEST(UpdateTexts, EllipsisAndApostropheAreTheUnicodeCharacters) {
  const update_kit::UpdateTexts& en = update_kit::update_texts_for(velt_kit::Language::en);
  EXPECT_TRUE(en.checking.ends_with("\xE2\x80\xA6")) << "U+2026, not three dots";
  EXPECT_EQ(en.checking.find("..."), std::string_view::npos);
  const update_kit::UpdateTexts& fr = update_kit::update_texts_for(velt_kit::Language::fr);
  EXPECT_NE(fr.preparing.find("l\xE2\x80\x99installation"), std::string_view::npos) << "U+2019";
  EXPECT_EQ(fr.preparing.find('\''), std::string_view::npos);
}

TEST(UpdateTexts, TheTwoChineseSetsShareTwoTexts) {
  const auto hans = fields(update_kit::update_texts_for(velt_kit::Language::zh_cn));
  const auto hant = fields(update_kit::update_texts_for(velt_kit::Language::zh_hant));
  for (std::size_t i = 0; i < hans.size(); ++i) {
    const bool shared = i == 4 || i == 12;  // up_to_date, incomplete
    // Fails in both directions: a shared text that drifts apart, and any other text that is the
    // same in both sets.
    EXPECT_EQ(hans[i] == hant[i], shared) << "field " << i;
  }
}

TEST(UpdateTexts, TheContextsLanguageChoosesAndAnythingElseIsEnglish) {
  ui_harness::Harness h;
  ui_core::Context& ctx = h.context();
  EXPECT_EQ(update_kit::update_texts(ctx).title, "Software Update") << "no language stored";
  velt_kit::store_active_language(ctx, velt_kit::Language::ja);
  EXPECT_EQ(update_kit::update_texts(ctx).title, "ソフトウェア更新");
  // Writes the stored byte directly, because the typed setter takes only a Language. The value
  // keeps the type std::uint8_t.
  ctx.memory().insert(ui_core::Id::global("velt.language.active"), std::uint8_t{200});
  EXPECT_EQ(update_kit::update_texts(ctx).title, "Software Update") << "a byte that names no language";
  // The lookup by language has the same fallback, without a context.
  EXPECT_EQ(update_kit::update_texts_for(static_cast<velt_kit::Language>(10)).checking, "Checking\u2026");
}

}  // namespace

// The preference keys, the start-up language and the key-value store's file together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "merrow-app/settings.hpp"
#include "merrow-app/settings_store.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
using velt_kit::Accent;
using velt_kit::Appearance;
using velt_kit::Language;

class MapStore final : public ui_core::PersistStore {
 public:
  std::optional<std::string> read(std::string_view key) const override {
    const auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool write(std::string_view key, std::string_view value) override {
    values[std::string(key)] = std::string(value);
    return true;
  }
  std::map<std::string, std::string> values;
};

// Sets (or unsets) environment variables for one test and restores them after.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "MERROW_LANGUAGE"}) env.set(name, nullptr);
    env.set("LANG", "C");
  }
  EnvGuard env;
  MapStore store;
};

TEST_F(Settings, NoStoreGivesTheDefaults) {
  ui_core::Context ctx;
  const SavedSettings s = read_settings(ctx, nullptr);
  EXPECT_EQ(s.appearance, Appearance::Dark);
  EXPECT_EQ(s.accent, Accent::Orange);
  EXPECT_TRUE(s.recent_files.empty());
  EXPECT_EQ(s.language, Language::en);
  EXPECT_EQ(s.warning, std::nullopt);
}

TEST_F(Settings, StoredValuesAreReadExactly) {
  struct Case {
    std::optional<std::string> appearance, accent;
    Appearance want_appearance;
    Accent want_accent;
    bool warns;
  };
  const Case cases[] = {
      {"system", "blue", Appearance::System, Accent::Blue, false},
      {"light", "graphite", Appearance::Light, Accent::Graphite, false},
      {"dark", "teal", Appearance::Dark, Accent::Teal, false},
      {std::nullopt, std::nullopt, Appearance::Dark, Accent::Orange, false},
      {"dark", "Teal", Appearance::Dark, Accent::Orange, false},  // exact: "Teal" is not teal
      {"Dark", "teal", Appearance::Dark, Accent::Teal, true},     // warns, accent still read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appearance.value_or("(absent)") + " / " + c.accent.value_or("(absent)"));
    store.values.clear();
    if (c.appearance) store.values[std::string(kAppearanceKey)] = *c.appearance;
    if (c.accent) store.values[std::string(kAccentKey)] = *c.accent;
    ui_core::Context ctx;
    const SavedSettings s = read_settings(ctx, &store);
    EXPECT_EQ(s.appearance, c.want_appearance);
    EXPECT_EQ(s.accent, c.want_accent);
    EXPECT_EQ(s.warning.has_value(), c.warns);
  }
}

TEST_F(Settings, AnUnknownAppearanceWarnsAndKeepsAccentAndRecentsThroughTheNextSave) {
  store.values[std::string(kAppearanceKey)] = "Dark";
  store.values[std::string(kAccentKey)] = "graphite";
  store.values[std::string(kRecentKey)] = R"(["/a/one.mrw","/b/two.mrw"])";
  ui_core::Context ctx;
  const SavedSettings s = read_settings(ctx, &store);
  EXPECT_EQ(s.warning, "Unrecognized saved appearance preference: Dark");
  EXPECT_EQ(s.appearance, Appearance::Dark);
  ASSERT_EQ(s.recent_files.size(), 2U);
  save_settings(store, s.appearance, s.accent, s.recent_files);
  EXPECT_EQ(store.values[std::string(kAppearanceKey)], "dark");
  EXPECT_EQ(store.values[std::string(kAccentKey)], "graphite");
  EXPECT_EQ(store.values[std::string(kRecentKey)], R"(["/a/one.mrw","/b/two.mrw"])");
}

TEST_F(Settings, RecentFilesAreCutTo8AndPathsWithoutAFormAreLeftOut) {
  std::vector<fs::path> twelve;
  for (int i = 0; i < 12; ++i) twelve.emplace_back("/songs/take-" + std::to_string(i) + ".mrw");
  save_settings(store, Appearance::Light, Accent::Blue, twelve);
  const auto eight = decode_recent_files(store.values[std::string(kRecentKey)]);
  ASSERT_TRUE(eight);
  EXPECT_EQ(*eight, std::vector<fs::path>(twelve.begin(), twelve.begin() + 8));

  const std::vector<fs::path> mixed{"/songs/a \"quoted\".mrw", fs::path("/songs/\xff\xfe.mrw"), "/songs/b.mrw"};
  save_settings(store, Appearance::Light, Accent::Blue, mixed);
  EXPECT_EQ(store.values[std::string(kRecentKey)], R"(["/songs/a \"quoted\".mrw","/songs/b.mrw"])");
  EXPECT_EQ(decode_recent_files(store.values[std::string(kRecentKey)]),
            (std::vector<fs::path>{mixed[0], mixed[2]}));

  // On load: duplicates dropped, at most 8, and an undecodable list reads as empty.
  EXPECT_EQ(decode_recent_files(R"(["/a","/b","/a"])"), (std::vector<fs::path>{"/a", "/b"}));
  EXPECT_EQ(decode_recent_files(R"(["/1","/2","/3","/4","/5","/6","/7","/8","/9"])")->size(), 8U);
  store.values[std::string(kRecentKey)] = "[/a]";
  ui_core::Context ctx;
  EXPECT_TRUE(read_settings(ctx, &store).recent_files.empty());
}

TEST_F(Settings, TheLanguageVariableOverridesThisRunOnlyAndEmptyChangesNothing) {
  struct Case {
    const char* value;  // null: unset
    Language want;
  };
  const Case cases[] = {
      {nullptr, Language::ko},
      {"", Language::ko},
      {"de", Language::de},
      {"xx", Language::en},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    env.set("MERROW_LANGUAGE", c.value);
    ui_core::Context ctx;
    ctx.memory().insert_persisted(ui_core::Id::global("velt.language.selection"), std::string("ko"));
    const SavedSettings s = read_settings(ctx, &store);
    EXPECT_EQ(s.language, c.want);
    EXPECT_EQ(velt_kit::active_language(ctx), c.want);
    EXPECT_EQ(velt_kit::saved_language_selection(ctx), "ko");  // the user's choice stays
  }
  // With no saved choice, the variable is never stored as one.
  env.set("MERROW_LANGUAGE", "de");
  ui_core::Context ctx;
  EXPECT_EQ(read_settings(ctx, &store).language, Language::de);
  EXPECT_EQ(velt_kit::saved_language_selection(ctx), std::nullopt);
  ASSERT_TRUE(ctx.memory().save(store));
  ui_core::Context next;
  ASSERT_TRUE(next.memory().load(store));
  env.set("MERROW_LANGUAGE", nullptr);
  EXPECT_EQ(read_settings(next, &store).language, Language::en);
}

TEST_F(Settings, TheToolkitsMemorySurvivesARoundTripThroughTheFile) {
  scratch_dir::ScratchDir dir("merrow-app-settings");
  const fs::path file = dir / std::string(kSettingsFileName);
  const ui_core::Id width = ui_core::Id::global("panel.width");
  const ui_core::Id name = ui_core::Id::global("panel.name");
  {
    ui_core::Context ctx;
    read_settings(ctx, nullptr);
    ctx.memory().insert_persisted(width, 312.5);
    ctx.memory().insert_persisted(name, std::string("Lead \"vocal\"\n"));
    velt_kit::set_language(ctx, Language::fr);
    SettingsStore file_store(file);
    ASSERT_TRUE(ctx.memory().save(file_store));
    save_settings(file_store, Appearance::Light, Accent::Teal, std::vector<fs::path>{"/songs/x.mrw"});
    ASSERT_TRUE(file_store.flush());
  }
  SettingsStore file_store(file);
  ui_core::Context ctx;
  ASSERT_TRUE(ctx.memory().load(file_store));
  const SavedSettings s = read_settings(ctx, &file_store);
  EXPECT_EQ(ctx.memory().get_persisted<double>(width), 312.5);
  EXPECT_EQ(ctx.memory().get_persisted<std::string>(name), "Lead \"vocal\"\n");
  EXPECT_EQ(s.language, Language::fr);
  EXPECT_EQ(s.appearance, Appearance::Light);
  EXPECT_EQ(s.accent, Accent::Teal);
  EXPECT_EQ(s.recent_files, std::vector<fs::path>{"/songs/x.mrw"});
}

}  // namespace
}  // namespace merrow

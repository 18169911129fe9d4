// The preference keys and the key-value store's file together. (The start-up language and the
// toolkit's saved state are the views' ports: merrow-views' gui_ports_test.)
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "merrow-app/settings.hpp"
#include "merrow-app/settings_store.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;

// Checks how preferences travel between typed settings and string keys: read_settings turns stored
// text into SavedSettings, save_settings writes it back, and the recent-files list has its own
// encoding. Most tests run on an in-memory map, so they can plant raw text under a key and inspect
// the exact text a save leaves. The last test uses a SettingsStore on a scratch file instead,
// flushes it and reads the result through a second store object.
class MapStore final : public KeyValueStore {
 public:
  // An absent key gives nullopt and a key holding an empty string gives that string, so the two
  // stay distinct.
  std::optional<std::string> read(std::string_view key) const override {
    const auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool write(std::string_view key, std::string_view value) override {
    values[std::string(key)] = std::string(value);
    return true;
  }
  // Public so that tests can plant malformed text and compare saved text without going through the
  // functions under test.
  std::map<std::string, std::string> values;
};

class Settings : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so this starts empty every time.
  MapStore store;
};

TEST_F(Settings, NoStoreGivesTheDefaults) {
  // A null store is a valid argument. It yields no warning, because no stored value was rejected.
  const SavedSettings s = read_settings(nullptr);
  EXPECT_EQ(s.appearance, Appearance::Dark);
  EXPECT_EQ(s.accent, Accent::Orange);
  EXPECT_TRUE(s.recent_files.empty());
  EXPECT_EQ(s.warning, std::nullopt);
}

TEST_F(Settings, StoredValuesAreReadExactly) {
  struct Case {
    std::optional<std::string> appearance, accent;
    Appearance want_appearance;
    Accent want_accent;
    // Expected for an unknown appearance; an unknown accent falls back to orange silently.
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
    // The store lives through the whole table. Without this, the row with both keys absent would
    // still see "teal" from the row before it and not get orange.
    store.values.clear();
    if (c.appearance) store.values[std::string(kAppearanceKey)] = *c.appearance;
    if (c.accent) store.values[std::string(kAccentKey)] = *c.accent;
    const SavedSettings s = read_settings(&store);
    EXPECT_EQ(s.appearance, c.want_appearance);
    EXPECT_EQ(s.accent, c.want_accent);
    EXPECT_EQ(s.warning.has_value(), c.warns);
  }
}

TEST_F(Settings, AnUnknownAppearanceWarnsAndKeepsAccentAndRecentsThroughTheNextSave) {
  store.values[std::string(kAppearanceKey)] = "Dark";
  store.values[std::string(kAccentKey)] = "graphite";
  store.values[std::string(kRecentKey)] = R"(["/a/one.mrw","/b/two.mrw"])";
  const SavedSettings s = read_settings(&store);
  EXPECT_EQ(s.warning, "Unrecognized saved appearance preference: Dark");
  EXPECT_EQ(s.appearance, Appearance::Dark);
  ASSERT_EQ(s.recent_files.size(), 2U);
  // The save writes the appearance that was fallen back to, not the rejected text, so "Dark" under
  // the key becomes "dark".
  save_settings(store, s.appearance, s.accent, s.recent_files);
  EXPECT_EQ(store.values[std::string(kAppearanceKey)], "dark");
  EXPECT_EQ(store.values[std::string(kAccentKey)], "graphite");
  EXPECT_EQ(store.values[std::string(kRecentKey)], R"(["/a/one.mrw","/b/two.mrw"])");
}

TEST_F(Settings, RecentFilesAreCutTo8AndPathsWithoutAFormAreLeftOut) {
  std::vector<fs::path> twelve;
  for (int i = 0; i < 12; ++i) twelve.emplace_back("/songs/take-" + std::to_string(i) + ".mrw");
  save_settings(store, Appearance::Light, Accent::Blue, twelve);
  // Twelve paths go in, take-0 to take-11. The first eight, take-0 to take-7, come back in order,
  // so the cut is made at the tail.
  const auto eight = decode_recent_files(store.values[std::string(kRecentKey)]);
  ASSERT_TRUE(eight);
  EXPECT_EQ(*eight, std::vector<fs::path>(twelve.begin(), twelve.begin() + 8));

  // The bytes ff fe never occur in UTF-8, so the middle path cannot be put in a JSON string. It is
  // dropped alone, and its neighbours keep their order.
  const std::vector<fs::path> mixed{"/songs/a \"quoted\".mrw", fs::path("/songs/\xff\xfe.mrw"), "/songs/b.mrw"};
  save_settings(store, Appearance::Light, Accent::Blue, mixed);
  EXPECT_EQ(store.values[std::string(kRecentKey)], R"(["/songs/a \"quoted\".mrw","/songs/b.mrw"])");
  EXPECT_EQ(decode_recent_files(store.values[std::string(kRecentKey)]),
            (std::vector<fs::path>{mixed[0], mixed[2]}));

  // On load: duplicates dropped, at most 8, and an undecodable list reads as empty.
  EXPECT_EQ(decode_recent_files(R"(["/a","/b","/a"])"), (std::vector<fs::path>{"/a", "/b"}));
  EXPECT_EQ(decode_recent_files(R"(["/1","/2","/3","/4","/5","/6","/7","/8","/9"])")->size(), 8U);
  // The path has no quotes, so this is not JSON.
  store.values[std::string(kRecentKey)] = "[/a]";
  EXPECT_TRUE(read_settings(&store).recent_files.empty());
}

// The view state's bytes decode as the kit's do: an unknown byte is System and Blue.
TEST(SettingsBytes, UnknownBytesReadAsTheDefaults) {
  EXPECT_EQ(appearance_from_byte(1), Appearance::Light);
  EXPECT_EQ(appearance_from_byte(3), Appearance::System);
  EXPECT_EQ(accent_from_byte(3), Accent::Graphite);
  EXPECT_EQ(accent_from_byte(200), Accent::Blue);
}

TEST_F(Settings, TheKeysSurviveARoundTripThroughTheFile) {
  scratch_dir::ScratchDir dir("merrow-app-settings");
  const fs::path file = dir / std::string(kSettingsFileName);
  {
    // This store is gone before the next one opens, so the values checked below must come from the
    // flushed file.
    SettingsStore file_store(file);
    save_settings(file_store, Appearance::Light, Accent::Teal, std::vector<fs::path>{"/songs/x.mrw"});
    ASSERT_TRUE(file_store.flush());
  }
  SettingsStore file_store(file);
  const SavedSettings s = read_settings(&file_store);
  EXPECT_EQ(s.appearance, Appearance::Light);
  EXPECT_EQ(s.accent, Accent::Teal);
  EXPECT_EQ(s.recent_files, std::vector<fs::path>{"/songs/x.mrw"});
}

}  // namespace
}  // namespace merrow

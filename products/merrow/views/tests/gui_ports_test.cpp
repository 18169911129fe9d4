// The App's GUI ports over a ui-core context: the start-up language (the kit's saved choice,
// the system locale, the environment's override for one run), the toolkit's memory through the
// settings file, and the language choice across a restart of the App.
#include "merrow-views/shell/gui_ports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "app_fixtures.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/settings.hpp"
#include "merrow-app/settings_store.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "ui-core/context.hpp"
#include "ui-core/id.hpp"
#include "velt-kit/texts/language.hpp"

namespace merrow_views {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;

// An in-memory store whose map is public, so a test can plant an entry or look at one without
// going through the interface. Here write always reports success, and a repeated key replaces the
// earlier value.
class MapStore final : public merrow::KeyValueStore {
 public:
  std::optional<std::string> read(std::string_view key) const override {
    // The map compares plain strings, so the view is copied into one for the lookup.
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
    // Only the first call for a name records the old value. SetUp clears MERROW_LANGUAGE and a
    // test then sets it several times; saving again would make the destructor restore one of the
    // test's own values.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The text is copied because a later setenv may invalidate what getenv returned. An empty
      // optional means the variable was absent, which is restored by unsetting it and not by
      // setting it to an empty string.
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

// GoogleTest builds a new fixture for each test, so the store starts empty and the guard's
// destructor puts the environment back after every test.
class GuiPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    // These variables outrank LANG when a locale is looked up, so they have to go or the machine's
    // own settings would decide the language the tests expect.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "MERROW_LANGUAGE"}) env.set(name, nullptr);
    env.set("LANG", "C");
  }
  // The toolkit object is gone when this returns, but what it set stays in the context, which is
  // why the tests go on to ask the context for its active language. A null store stands for a run
  // without saved settings.
  static velt_kit::Language start(ui_core::Context& ctx, const merrow::KeyValueStore* from) {
    ContextToolkit toolkit(ctx);
    return velt_kit::language_from_byte(toolkit.start(from, merrow::kLanguageVariable));
  }
  EnvGuard env;
  MapStore store;
};

TEST_F(GuiPorts, NoStoreAndNoLocaleStartInEnglish) {
  ui_core::Context ctx;
  EXPECT_EQ(start(ctx, nullptr), velt_kit::Language::en);
  EXPECT_EQ(velt_kit::active_language(ctx), velt_kit::Language::en);
}

TEST_F(GuiPorts, TheLanguageVariableOverridesThisRunOnlyAndEmptyChangesNothing) {
  struct Case {
    const char* value;  // null: unset
    velt_kit::Language want;
  };
  // The saved choice is Korean in each case. Unset and empty both leave it in force, "de" wins
  // over it, and "xx", which names no language, gives English and does not fall back to the saved
  // Korean.
  const Case cases[] = {
      {nullptr, velt_kit::Language::ko},
      {"", velt_kit::Language::ko},
      {"de", velt_kit::Language::de},
      {"xx", velt_kit::Language::en},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    env.set("MERROW_LANGUAGE", c.value);
    ui_core::Context ctx;
    // The choice is planted in the context's memory under the kit's key; the store is still empty,
    // so start finds nothing there to replace it.
    ctx.memory().insert_persisted(ui_core::Id::global("velt.language.selection"), std::string("ko"));
    EXPECT_EQ(start(ctx, &store), c.want);
    EXPECT_EQ(velt_kit::active_language(ctx), c.want);
    EXPECT_EQ(velt_kit::saved_language_selection(ctx), "ko");  // the user's choice stays
  }
  // With no saved choice, the variable is never stored as one.
  env.set("MERROW_LANGUAGE", "de");
  ui_core::Context ctx;
  EXPECT_EQ(start(ctx, &store), velt_kit::Language::de);
  EXPECT_EQ(velt_kit::saved_language_selection(ctx), std::nullopt);
  ContextToolkit(ctx).save(store);
  // A second context reads what the first one saved, now without the variable. English shows that
  // German did not leak into the store.
  ui_core::Context next;
  env.set("MERROW_LANGUAGE", nullptr);
  EXPECT_EQ(start(next, &store), velt_kit::Language::en);
}

TEST_F(GuiPorts, TheToolkitsMemorySurvivesARoundTripThroughTheFile) {
  scratch_dir::ScratchDir dir("merrow-views-settings");
  const fs::path file = dir / std::string(merrow::kSettingsFileName);
  const ui_core::Id width = ui_core::Id::global("panel.width");
  const ui_core::Id name = ui_core::Id::global("panel.name");
  {
    // This context and its store end with the block, so the second half can only get its values
    // from the file.
    ui_core::Context ctx;
    start(ctx, nullptr);
    ctx.memory().insert_persisted(width, 312.5);
    // Quotes and a line break are the characters a text format must escape, so a plain copy into
    // the file would not come back equal.
    ctx.memory().insert_persisted(name, std::string("Lead \"vocal\"\n"));
    velt_kit::set_language(ctx, velt_kit::Language::fr);
    merrow::SettingsStore file_store(file);
    // The toolkit's memory and the window's settings go into the same store before one flush, so
    // the checks below also show that neither write drops the other's entries.
    ContextToolkit(ctx).save(file_store);
    merrow::save_settings(file_store, merrow::Appearance::Light, merrow::Accent::Teal,
                          std::vector<fs::path>{"/songs/x.mrw"});
    ASSERT_TRUE(file_store.flush());
  }
  merrow::SettingsStore file_store(file);
  ui_core::Context ctx;
  EXPECT_EQ(start(ctx, &file_store), velt_kit::Language::fr);
  EXPECT_EQ(ctx.memory().get_persisted<double>(width), 312.5);
  EXPECT_EQ(ctx.memory().get_persisted<std::string>(name), "Lead \"vocal\"\n");
  const merrow::SavedSettings s = merrow::read_settings(&file_store);
  EXPECT_EQ(s.appearance, merrow::Appearance::Light);
  EXPECT_EQ(s.accent, merrow::Accent::Teal);
  EXPECT_EQ(s.recent_files, std::vector<fs::path>{"/songs/x.mrw"});
}

// A store lent for reading refuses writes.
TEST_F(GuiPorts, AStoreLentForReadingIsNotWritten) {
  store.values["a"] = "1";
  const MapStore& lent = store;
  // Built from a const reference, the wrapper still reads through to the store but answers false
  // to a write. The map is checked as well, since a refusal that had already changed it would be
  // no refusal.
  PersistStoreOver over(lent);
  EXPECT_EQ(over.read("a"), "1");
  EXPECT_FALSE(over.write("a", "2"));
  EXPECT_EQ(store.values["a"], "1");
}

// The language picked in the menu is the kit's saved choice in the toolkit's memory, which
// goes into the settings store with the window's other settings and comes back at start.
TEST_F(GuiPorts, TheLanguageChoiceSurvivesARestartOfTheApp) {
  scratch_dir::ScratchDir dir("merrow-views-restart");
  // Both runs of the App are built alike apart from their context and store, so Japanese in the
  // second run can only have come through settings.json.
  const auto creation = [&](ui_core::Context& ui, merrow::SettingsStore& file_store) {
    merrow::AppCreation c;
    c.toolkit = context_toolkit(ui);
    c.store = &file_store;
    c.engine = merrow::test_support::yin_engine();
    c.presets_file = dir / "custom-presets.tsv";
    c.recordings_folder = [&]() -> std::expected<fs::path, merrow::UserFileError> { return dir.path(); };
    // The demo folder reports an error on purpose; App::create is expected to succeed all the
    // same.
    c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
      return std::unexpected(me::EngineError::invalid_input("no demo in this test"));
    };
    return c;
  };
  {
    merrow::SettingsStore file_store(dir / "settings.json");
    ui_core::Context ui;
    auto app = merrow::App::create(creation(ui, file_store));
    ASSERT_TRUE(app.has_value()) << app.error().display();
    // The choice lives in two places, the kit's memory and the workspace's byte, so both are set
    // here and both are checked after the restart.
    velt_kit::set_language(ui, velt_kit::Language::ja);  // what the menu's choice does
    (*app)->workspace.language = static_cast<std::uint8_t>(velt_kit::Language::ja);
    // The flush is handed to the shutdown as its callback. An ASSERT inside the lambda leaves only
    // the lambda, so a failed flush is recorded and the test goes on.
    merrow::shut_down_app(**app, [&] { ASSERT_TRUE(file_store.flush().has_value()); });
  }
  merrow::SettingsStore file_store(dir / "settings.json");
  ui_core::Context ui;
  auto app = merrow::App::create(creation(ui, file_store));
  ASSERT_TRUE(app.has_value()) << app.error().display();
  EXPECT_EQ(velt_kit::active_language(ui), velt_kit::Language::ja);
  EXPECT_EQ((*app)->workspace.language, static_cast<std::uint8_t>(velt_kit::Language::ja));
}

}  // namespace
}  // namespace merrow_views

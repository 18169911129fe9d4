/*
 * Tests where the settings live, how their JSON is read and written, and how a save behaves when
 * the file or folder is in an unexpected state. The path rules run on injected sources, while the
 * file tests use scratch folders on the real file system, with POSIX calls for permissions, FIFOs
 * and locks. A save looks at the existing file before it replaces anything, so many tests put a
 * file in place first, then check both the error and what is left on disk. One test changes the
 * process environment and has to restore it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "scratch-dir/scratch_dir.hpp"
#include "tessarynth-engine/infrastructure/settings_store.hpp"

namespace tessarynth_engine {
namespace {

namespace fs = std::filesystem;

// Builds the lookups from plain values, so the path rules can be tested without touching the real
// environment. The closures capture copies because they outlive the parameters. A variable missing
// from the map gives no value, which differs from one set to the empty string.
DataHomeSources sources(std::map<std::string, std::string> env, std::optional<std::string> user_home) {
  DataHomeSources s;
  s.environment = [env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  s.user_home = [user_home] { return user_home; };
  return s;
}

struct HomeCase {
  std::map<std::string, std::string> env;
  std::optional<std::string> user_home;
  std::optional<std::string> expected;  // none: not persisted
};

TEST(SettingsStore, DataHomeResolution) {
  // The sources are tried in order: `TESSARYNTH_DATA_HOME`, `XDG_DATA_HOME`, `HOME`, then the
  // user's home from the system. A path that is relative or empty is passed over, so `rel/x` falls
  // through to `/xdg`. Only the two home folders get `.local/share` added; the first two are used
  // as they are.
  const HomeCase cases[] = {
      {{{"TESSARYNTH_DATA_HOME", "/tmp/x"}, {"HOME", "/home/u"}}, "/home/p", "/tmp/x/Ostrel Software/Tessarynth"},
      {{{"TESSARYNTH_DATA_HOME", "rel/x"}, {"XDG_DATA_HOME", "/xdg"}}, std::nullopt, "/xdg/Ostrel Software/Tessarynth"},
      {{{"TESSARYNTH_DATA_HOME", "rel/x"}, {"HOME", "/home/u"}}, std::nullopt,
       "/home/u/.local/share/Ostrel Software/Tessarynth"},
      {{{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/u"}}, std::nullopt, "/home/u/.local/share/Ostrel Software/Tessarynth"},
      {{{"HOME", ""}}, "/home/p", "/home/p/.local/share/Ostrel Software/Tessarynth"},
      {{{"HOME", "relative"}}, "/home/p", "/home/p/.local/share/Ostrel Software/Tessarynth"},
      {{}, std::nullopt, std::nullopt},
      {{{"HOME", "relative"}}, "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto home = data_home_dir_from(sources(c.env, c.user_home));
    if (c.expected) {
      ASSERT_TRUE(home) << *c.expected;
      EXPECT_EQ(home->string(), *c.expected);
    } else {
      // With no absolute path from any source the result is an error, not a guess such as the
      // current folder.
      ASSERT_FALSE(home);
      EXPECT_EQ(home.error().kind, StoreErrorKind::NoDataHome);
      EXPECT_EQ(home.error().display(), kNoDataHomeText);
    }
  }
}

TEST(SettingsStore, ReadsTheShapesAndRefusesStrangers) {
  // `lastPreset` may be a bare string, which is read as a name without a bank. The absent
  // appearance section takes its defaults.
  const auto text_voice = read_stored_settings(
      R"({"schemaVersion":1,"audio":{"sampleRate":44100,"bufferFrames":128},"lastPreset":"Studio Lead"})");
  ASSERT_TRUE(text_voice) << text_voice.error().display();
  EXPECT_EQ(text_voice->last_preset, (StoredVoice{"Studio Lead", std::nullopt}));
  EXPECT_EQ(text_voice->appearance, StoredAppearance{});
  EXPECT_EQ(text_voice->audio.sample_rate, 44100U);
  const auto written = write_stored_settings(*text_voice);
  ASSERT_TRUE(written);
  // Writing always uses the object form, and a bank that is not set is left out instead of being
  // written as null. The string form is thus accepted but not kept.
  EXPECT_NE(written->find("\"lastPreset\": {\n    \"name\": \"Studio Lead\"\n  }"), std::string::npos) << *written;
  EXPECT_EQ(read_stored_settings(*written), text_voice);

  // Here the audio section is an array of its fields in order, the second being the output, and
  // null stands for an optional field that is not set.
  const auto object_voice = read_stored_settings(
      R"({"schemaVersion":1,"audio":[null,"hw:1",48000,256],"lastPreset":{"name":"Mine","bank":"user"},
          "appearance":{"appearance":"dark","accent":null}})");
  ASSERT_TRUE(object_voice) << object_voice.error().display();
  EXPECT_EQ(object_voice->last_preset, (StoredVoice{"Mine", "user"}));
  EXPECT_EQ(object_voice->audio.output, "hw:1");
  EXPECT_EQ(object_voice->appearance.appearance, "dark");

  // The columns follow the reader's position: 19 is the closing brace of the object, 68 the
  // closing quote of the key `"extra"`, 75 the value 5, and 38 the bracket that ends the short
  // array.
  const std::pair<std::string_view, std::string_view> errors[] = {
      {R"({"schemaVersion":1})", "missing field `audio` at line 1 column 19"},
      {R"({"schemaVersion":1,"audio":{"sampleRate":1,"bufferFrames":1},"extra":0})",
       "unknown field `extra`, expected one of `schemaVersion`, `audio`, `lastPreset`, `appearance` at line 1 column "
       "68"},
      {R"({"schemaVersion":1,"audio":{"sampleRate":1,"bufferFrames":1},"lastPreset":5})",
       "data did not match any variant of untagged enum Written at line 1 column 75"},
      {R"({"schemaVersion":1,"audio":[null,null]})",
       "invalid length 2, expected struct StoredAudio with 4 elements at line 1 column 38"},
  };
  for (const auto& [text, message] : errors) {
    const auto r = read_stored_settings(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), message);
  }
}

// A file that cannot be opened reads as the empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content. The stream is closed on return, so the text is on file before the
// next call looks at it.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(SettingsStore, SavesIntoAFreshPrivateFolderAndLoadsBack) {
  scratch_dir::ScratchDir scratch("tessarynth-settings");
  const fs::path home = scratch / "data" / "Ostrel Software" / "Tessarynth";
  // A missing folder counts as a first start and gives the defaults, not an error.
  const auto missing = load_settings_in(home);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, StoredSettings{});

  StoredSettings settings;
  settings.appearance.accent = "violet";
  settings.last_preset = StoredVoice{"Chart Topper", std::nullopt};
  ASSERT_TRUE(save_settings_in(home, settings));
  struct stat st{};
  ASSERT_EQ(::stat(home.c_str(), &st), 0);
  // The mask removes the file type bits from the mode. Both the innermost folder and `data`, the
  // outermost one the save had to create, must be open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ASSERT_EQ(::stat((scratch / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_EQ(load_settings_in(home), settings);

  // Only the settings and the lock are left: the temporary went by rename.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(home)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"settings.json", ".settings.lock"}));
}

// The plug-in's own entry points go through the data home the environment names, creating it.
TEST(SettingsStore, PluginSettingsRoundTripThroughTheEnvironmentsDataHome) {
  scratch_dir::ScratchDir scratch("tessarynth-settings-env");
  const char* before = std::getenv("TESSARYNTH_DATA_HOME");
  // The string is copied at once because the pointer from `getenv` may no longer be valid after
  // `setenv` changes the variable.
  const std::optional<std::string> saved_env = before ? std::optional<std::string>(before) : std::nullopt;
  const fs::path root = scratch / "not" / "yet";
  ASSERT_EQ(::setenv("TESSARYNTH_DATA_HOME", root.c_str(), 1), 0);

  EXPECT_EQ(load_plugin_settings(), StoredSettings{});  // nothing there yet: the defaults
  StoredSettings settings;
  settings.audio.sample_rate = 44100;
  settings.last_preset = StoredVoice{"Studio Lead", std::string("Factory")};
  settings.appearance.appearance = "light";
  const auto written = save_plugin_settings(settings);
  // From the change of the variable on, the checks are `EXPECT` and not `ASSERT`: an `ASSERT`
  // would leave the test early and skip the restore at the end, and later tests in the process
  // would see the scratch path.
  EXPECT_TRUE(written) << (written ? "" : written.error().display());
  EXPECT_TRUE(fs::is_regular_file(root / "Ostrel Software" / "Tessarynth" / "settings.json"));
  EXPECT_EQ(load_plugin_settings(), settings);

  // An unset variable has to be unset again; setting it to an empty string would be a different
  // state.
  if (saved_env) {
    ::setenv("TESSARYNTH_DATA_HOME", saved_env->c_str(), 1);
  } else {
    ::unsetenv("TESSARYNTH_DATA_HOME");
  }
}

TEST(SettingsStore, AFileWeCannotReadIsNeverOverwritten) {
  scratch_dir::ScratchDir scratch("tessarynth-settings");
  const fs::path home = scratch.path();
  const fs::path file = home / "settings.json";

  // Valid JSON with a higher schema version is kept in place: the load reports the version, and
  // the save refuses with the same kind of error instead of replacing settings it does not
  // understand.
  const std::string newer = R"({"schemaVersion":2,"audio":{"sampleRate":48000,"bufferFrames":256}})";
  write_file(file, newer);
  const auto load = load_settings_in(home);
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().display(), "settings schema version 2 is not supported (expected 1)");
  const auto save = save_settings_in(home, StoredSettings{});
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().kind, StoreErrorKind::UnsupportedSettingsSchema);
  EXPECT_EQ(read_file(file), newer);

  // The text stops right after the colon, its 27th character, which is the position in the error.
  const std::string damaged = R"({"schemaVersion":1,"audio":)";
  write_file(file, damaged);
  const auto bad = load_settings_in(home);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "could not read `" + file.string() +
                                       "`: the file is not valid settings JSON: EOF while parsing a value at line 1 "
                                       "column 27");
  // Unlike a newer schema, damaged JSON does not block the save. The old bytes are moved to
  // `settings.json.unreadable` first, so nothing is lost, and the new file then loads normally.
  ASSERT_TRUE(save_settings_in(home, StoredSettings{}));
  EXPECT_EQ(read_file(home / "settings.json.unreadable"), damaged);
  EXPECT_EQ(load_settings_in(home), StoredSettings{});
}

TEST(SettingsStore, WriteFailuresLeaveTheOldFile) {
  scratch_dir::ScratchDir scratch("tessarynth-settings");
  const fs::path file = scratch / "settings.json";
  write_file(file, "old");
  // A directory where the file should go cannot be replaced.
  const fs::path blocked = scratch / "blocked.json";
  // A rename cannot put a regular file over a directory, so this makes the write fail at its last
  // step, when a temporary may already exist.
  fs::create_directory(blocked);
  const std::string text = "new";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto r = write_data_file(blocked, std::span<const std::uint8_t>(bytes, text.size()));
  ASSERT_FALSE(r);
  // The action becomes part of the displayed message, as in "could not save".
  EXPECT_EQ(r.error().action, "save");
  EXPECT_TRUE(fs::is_directory(blocked));
  ASSERT_TRUE(write_data_file(file, std::span<const std::uint8_t>(bytes, text.size())));
  EXPECT_EQ(read_file(file), "new");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path())) ++entries;
  // The two entries are `settings.json` and the `blocked.json` folder, so both the failed and the
  // successful write have cleaned up.
  EXPECT_EQ(entries, 2U);  // no temporaries left behind
}

// Anything but a small regular file in place of settings.json fails the load at once (a FIFO
// without a writer would otherwise block it) and is left alone by a save.
TEST(SettingsStore, AFifoOrAnOversizeFileIsRefusedNotWaitedOnNorReplaced) {
  scratch_dir::ScratchDir scratch("tessarynth-settings");
  const fs::path home = scratch.path();
  const fs::path file = home / "settings.json";
  struct Case {
    const char* what;
    // The closures return void because `ASSERT_EQ` needs a void function. A failure in one ends
    // only the closure, not the test around it.
    std::function<void()> make;
    const char* error;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"folder", [&] { fs::create_directory(file); }, "not a regular file"},
      {"oversize", [&] { write_file(file, std::string(kMaxSettingsFileBytes + 1, ' ')); }, "file too large"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left; `remove_all` also handles the folder.
    fs::remove_all(file);
    c.make();
    // Asks for the type without opening the path, so the FIFO cannot block the test here. The type
    // is compared after the save to show that nothing was replaced.
    const auto type = fs::symlink_status(file).type();
    const auto load = load_settings_in(home);
    ASSERT_FALSE(load) << c.what;
    EXPECT_EQ(load.error().display(), "could not read `" + file.string() + "`: " + c.error) << c.what;
    const auto save = save_settings_in(home, StoredSettings{});
    ASSERT_FALSE(save) << c.what;
    // The save meets the same obstacle when it looks at the existing file, so both give the same
    // message.
    EXPECT_EQ(save.error().display(), load.error().display()) << c.what;
    EXPECT_EQ(fs::symlink_status(file).type(), type) << c.what;
  }
  // At the cap exactly the file is read (and here refused as JSON, not for its size).
  fs::remove_all(file);
  // One byte less than the oversize case. Blanks alone are not a JSON value, so the refusal must
  // come from the parser, which proves that the size check let the file through.
  write_file(file, std::string(kMaxSettingsFileBytes, ' '));
  const auto full = load_settings_in(home);
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().display().find("the file is not valid settings JSON: "), std::string::npos);
}

TEST(SettingsStore, ASaveGivesUpWithBusyWhileAnotherInstanceHoldsTheLock) {
  scratch_dir::ScratchDir scratch("tessarynth-settings");
  const fs::path home = scratch.path();
  StoredSettings first;
  first.appearance.accent = "violet";
  // This first save also creates the lock file, which is why the `open` below can do without
  // `O_CREAT`.
  ASSERT_TRUE(save_settings_in(home, first));
  const fs::path lock = home / kSettingsLockName;
  const int holder = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // An flock lock belongs to the open file description, so this separate descriptor conflicts with
  // the save's own even within one process and can play the other instance.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // another instance is saving

  // The short timeout keeps the test quick; the save tries for that long and then reports busy
  // without changing the file.
  const auto busy = save_settings_in(home, StoredSettings{}, std::chrono::milliseconds(20));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, StoreErrorKind::Busy);
  EXPECT_EQ(busy.error().display(), "could not lock `" + lock.string() + "`: settings busy");
  // Loading works while the lock is held, and still returns what the first save wrote.
  EXPECT_EQ(load_settings_in(home), first);

  ::close(holder);
  // Closing the only descriptor released the lock, so the same call now succeeds.
  ASSERT_TRUE(save_settings_in(home, StoredSettings{}, std::chrono::milliseconds(20)));
  EXPECT_EQ(load_settings_in(home), StoredSettings{});
}

}  // namespace
}  // namespace tessarynth_engine

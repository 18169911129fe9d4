// The presets file, the user folders and the settings file behind the key-value store.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

#include "merrow-app/settings_store.hpp"
#include "merrow-app/user_files.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;

// Checks what reaches the disk and what is accepted back: the tab-separated presets text, the
// folders chosen from the environment, and the JSON settings file behind SettingsStore. Format
// tests call the parser and formatter directly, while disk tests work in scratch directories and
// use slurp and put to handle raw bytes, apart from the load functions. Presets and settings
// follow one rule: a file that cannot be read is kept under a numbered .unreadable name when new
// data is saved. Folder tests fill in a UserFolderEnv rather than change the process environment.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// loaded on the next line.
void put(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Must spell the same numbers in the same order as kLeadFields, since parsed text is compared with
// this array.
constexpr std::array<float, 8> kLeadValues{0.5f, 20.0f, 0.1f, 5.0f, 1.0f, 0.2f, 0.3f, 0.0f};
// Short spellings that the formatter would not produce, as it writes 0.5 as 0.5000. The parser has
// to take both.
constexpr std::string_view kLeadFields = "0.5\t20\t0.1\t5\t1\t0.2\t0.3\t0";

TEST(PresetsFile, ReadsTheLinesItCanAndSkipsTheRest) {
  const std::string header = "merrow-presets-v1\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<CustomPreset> want;
  };
  const std::string lead = std::string("Lead\t") + std::string(kLeadFields);
  const std::vector<CustomPreset> one_lead{{"Lead", kLeadValues}};
  // One bad value drops the whole line; no default is filled in for the field. The number syntax
  // is narrower than strtof's, which would take a leading blank, hex, NaN and inf. 1e39 is refused
  // because the largest float is about 3.4e38. Fewer than 8 values lose the preset, while extra
  // fields are ignored.
  const Case cases[] = {
      {"empty file", "", {}},
      {"header only", header, {}},
      {"one line", header + lead + "\n", one_lead},
      {"CRLF line ends", "merrow-presets-v1\r\n" + lead + "\r\n", one_lead},
      {"no final line feed", header + lead, one_lead},
      {"the first line is always skipped", lead + "\n", {}},
      {"7 values", header + "Lead\t0.5\t20\t0.1\t5\t1\t0.2\t0.3\n", {}},
      {"NaN", header + "Lead\tNaN\t20\t0.1\t5\t1\t0.2\t0.3\t0\n", {}},
      {"inf", header + "Lead\t0.5\tinf\t0.1\t5\t1\t0.2\t0.3\t0\n", {}},
      {"leading blank", header + "Lead\t 0.5\t20\t0.1\t5\t1\t0.2\t0.3\t0\n", {}},
      {"hex float", header + "Lead\t0x1p3\t20\t0.1\t5\t1\t0.2\t0.3\t0\n", {}},
      {"empty value", header + "Lead\t\t20\t0.1\t5\t1\t0.2\t0.3\t0\n", {}},
      {"f32 overflow", header + "Lead\t1e39\t20\t0.1\t5\t1\t0.2\t0.3\t0\n", {}},
      {"plus sign and exponent", header + "Lead\t+0.5\t2e1\t.1\t5.\t1\t0.2\t0.3\t-0\n",
       {{"Lead", {0.5f, 20.0f, 0.1f, 5.0f, 1.0f, 0.2f, 0.3f, -0.0f}}}},
      {"10 fields read the first 8 values", header + lead + "\t99\n", one_lead},
      {"name trimmed", header + "  Lead  \t" + std::string(kLeadFields) + "\n", one_lead},
      {"Unicode blanks trimmed", header + "\u3000Lead\u00a0\t" + std::string(kLeadFields) + "\n", one_lead},
      {"blank name skipped", header + "   \t" + std::string(kLeadFields) + "\n", {}},
      {"duplicates kept in order", header + lead + "\nPad\t" + std::string(kLeadFields) + "\n" + lead + "\n",
       {{"Lead", kLeadValues}, {"Pad", kLeadValues}, {"Lead", kLeadValues}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_custom_presets(c.text), c.want);
  }
}

TEST(PresetsFile, WritesFourDecimalsAndCleanNames) {
  // The tab in the first name would split it into two fields, so it is written as a space. The
  // second name is blank once trimmed, so that preset is left out and two lines remain.
  const std::vector<CustomPreset> presets{
      {"A\tB", {0.123456f, 250.0f, -3.25f, 0.0f, 1.0f, 0.5f, 0.0f, -12.0f}},
      {" \t\r\n ", kLeadValues},
      {"Lead\n", kLeadValues},
  };
  const std::string text = format_custom_presets(presets);
  EXPECT_EQ(text,
            "merrow-presets-v1\n"
            "A B\t0.1235\t250.0000\t-3.2500\t0.0000\t1.0000\t0.5000\t0.0000\t-12.0000\n"
            "Lead\t0.5000\t20.0000\t0.1000\t5.0000\t1.0000\t0.2000\t0.3000\t0.0000\n");
  const auto back = parse_custom_presets(text);
  ASSERT_EQ(back.size(), 2U);
  // Saving rounds: 0.123456 is written as 0.1235 and comes back as the float nearest to that, not
  // as the original value.
  EXPECT_EQ(back[0].values[0], 0.1235f);
}

TEST(PresetsFile, LoadedValuesAreClampedIntoTheKnobRanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each position has its own range: 900 becomes 250, 80 becomes 30, 2.5 becomes 2 and -40 becomes
  // -12, while 0.3 and 1 pass unchanged. NaN needs a case of its own, because comparisons with it
  // are false and a plain clamp would let it through; here it becomes 0.
  const std::array<float, 8> raw{-0.5f, 900.0f, nan, 80.0f, 2.5f, 0.3f, 1.0f, -40.0f};
  const std::array<float, 8> want{0.0f, 250.0f, 0.0f, 30.0f, 2.0f, 0.3f, 1.0f, -12.0f};
  EXPECT_EQ(clamp_knob_set(raw), want);
}

TEST(PresetsFile, AGermanNumericLocaleStillWritesAPoint) {
  // A null locale only queries. The returned string may be overwritten by a later setlocale call,
  // so the next line copies it.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string restore = previous != nullptr ? previous : "C";
  // A failed setlocale changes nothing, so the skip has nothing to restore.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed on this machine";
  }
  // A default-constructed locale is a copy of the current global one, kept for the restore below.
  std::locale global_before;
  // The C++ library may lack the locale even when the C library has it; the constructor then
  // throws, and the test goes on with the C locale alone.
  try {
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
  }
  // German uses a decimal comma, so locale-dependent code would write "0,5000" and stop reading
  // "1.25" at the point, giving 1.
  const std::string written = format_preset_value(0.5f);
  const auto read = parse_preset_value("1.25");
  // Setting a named C++ global locale also resets the C locale, so LC_NUMERIC has to be restored
  // after this call, not before.
  std::locale::global(global_before);
  std::setlocale(LC_NUMERIC, restore.c_str());
  EXPECT_EQ(written, "0.5000");
  EXPECT_EQ(read, 1.25f);
}

class PresetsOnDisk : public ::testing::Test {
 protected:
  scratch_dir::ScratchDir dir{"merrow-app-presets"};
  // Built from dir, so it must stay declared after it: members are initialized in declaration
  // order.
  fs::path file = dir / std::string(kPresetsFileName);
  std::vector<CustomPreset> presets{{"Lead", kLeadValues}};
};

TEST_F(PresetsOnDisk, SaveAndLoadRoundTrip) {
  EXPECT_TRUE(load_custom_presets(file).presets.empty());  // missing: empty, no complaint
  EXPECT_EQ(load_custom_presets(file).unreadable, std::nullopt);
  auto saved = save_custom_presets(file, presets);
  ASSERT_TRUE(saved) << saved.error().display();
  // There was no earlier file, so nothing had to be moved.
  EXPECT_EQ(saved->moved_aside, std::nullopt);
  EXPECT_EQ(load_custom_presets(file).presets, presets);
  presets.push_back({"Pad", kLeadValues});
  // This save meets a readable file, which is replaced by the longer list.
  ASSERT_TRUE(save_custom_presets(file, presets));
  EXPECT_EQ(load_custom_presets(file).presets, presets);
}

TEST_F(PresetsOnDisk, ASymlinkPlantedAtATemporaryNameIsNotFollowed) {
  const fs::path victim = dir / "victim.txt";
  put(victim, "keep me");
  // Both are names a save could plausibly write to first. Opening one without care would follow
  // the link and overwrite victim.txt, so the victim's text is compared afterwards.
  fs::create_symlink(victim, dir / "custom-presets.tsv.tmp");
  fs::create_symlink(victim, dir / "custom-presets.tmp");
  ASSERT_TRUE(save_custom_presets(file, presets));
  EXPECT_EQ(slurp(victim), "keep me");
  // Renaming a planted link onto the final name would leave a link here.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(load_custom_presets(file).presets, presets);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits: read and write
  // for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST_F(PresetsOnDisk, AnUnreadableFileIsMovedAsideBeforeTheSave) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first literal is split after \xfe because a hex escape takes every hex digit that follows,
  // and "ad" would be read as part of it. The second row passes the limit with its body alone,
  // 1048577 bytes after the header.
  const Case cases[] = {
      {"not UTF-8", "merrow-presets-v1\nLe\xff\xfe" "ad\t0\t0\t0\t0\t0\t0\t0\t0\n"},
      {"over 1 MiB", "merrow-presets-v1\n" + std::string((1 << 20) + 1, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(file, c.bytes);
    // Number 1 is already taken, so the save has to pick number 2 and leave the older copy as it
    // is.
    put(dir / "custom-presets.tsv.unreadable-1", "an older one");
    const LoadedPresets loaded = load_custom_presets(file);
    EXPECT_TRUE(loaded.presets.empty());
    EXPECT_TRUE(loaded.unreadable.has_value());
    // The save gets only the path and the presets, so it finds out for itself that the file is
    // unreadable. Loading reports the problem but leaves the file in place.
    auto saved = save_custom_presets(file, presets);
    ASSERT_TRUE(saved) << saved.error().display();
    const fs::path aside = dir / "custom-presets.tsv.unreadable-2";
    EXPECT_EQ(saved->moved_aside, aside);
    EXPECT_EQ(slurp(aside), c.bytes);
    EXPECT_EQ(slurp(dir / "custom-presets.tsv.unreadable-1"), "an older one");
    EXPECT_EQ(load_custom_presets(file).presets, presets);
    // Frees number 2, as the next row expects the same name.
    fs::remove(aside);
  }
}

TEST_F(PresetsOnDisk, AFailedWriteGivesTheSystemsText) {
  // The parent folder does not exist and the save does not create it, so the system's error comes
  // back.
  auto saved = save_custom_presets(dir / "missing" / std::string(kPresetsFileName), presets);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, UserFileError::Kind::Io);
  EXPECT_NE(saved.error().display().find("No such file or directory"), std::string::npos)
      << saved.error().display();
}

TEST_F(PresetsOnDisk, ADirectoryInThePlaceOfTheFileIsKeptAside) {
  fs::create_directory(file);
  // A file cannot be renamed over a directory, so the directory has to move first, and this entry
  // shows that it moves with its contents.
  put(file / "inside", "x");
  auto saved = save_custom_presets(file, presets);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(slurp(dir / "custom-presets.tsv.unreadable-1" / "inside"), "x");
  EXPECT_EQ(load_custom_presets(file).presets, presets);
}

// ---- Folders ----

TEST(UserFolders, XdgFoldersComeFirstThenTheHome) {
  scratch_dir::ScratchDir dir("merrow-app-folders");
  const std::string home = (dir / "home").string();
  const std::string config = (dir / "config").string();
  const std::string data = (dir / "data").string();
  UserFolderEnv env{home, config, data, std::nullopt, std::nullopt};
  EXPECT_EQ(presets_file_path(env), fs::path(config) / "Ostrel Software" / "Merrow" / "custom-presets.tsv");
  EXPECT_EQ(recordings_dir(env), fs::path(data) / "Ostrel Software" / "Merrow" / "Recordings");
  // Asking for a path also creates its folders: neither existed before the two calls above.
  EXPECT_TRUE(fs::is_directory(fs::path(config) / "Ostrel Software" / "Merrow"));
  EXPECT_TRUE(fs::is_directory(fs::path(data) / "Ostrel Software" / "Merrow" / "Recordings"));

  env.xdg_config_home = "relative/config";  // not absolute: ignored
  env.xdg_data_home.reset();
  EXPECT_EQ(presets_file_path(env), fs::path(home) / ".config" / "Ostrel Software" / "Merrow" / "custom-presets.tsv");
  EXPECT_EQ(recordings_dir(env), fs::path(home) / ".local" / "share" / "Ostrel Software" / "Merrow" / "Recordings");
}

// One folder for every setting: the updater's file lies beside the presets, and what an
// earlier version left in "ostrel-software/merrow" moves there once, never over a newer file.
TEST(UserFolders, TheUpdatersSettingsMoveIntoTheOneSettingsFolder) {
  scratch_dir::ScratchDir dir("merrow-app-folders");
  const std::string config = (dir / "config").string();
  const UserFolderEnv env{(dir / "home").string(), config, std::nullopt, std::nullopt, std::nullopt};
  const fs::path settings = fs::path(config) / "Ostrel Software" / "Merrow";
  EXPECT_EQ(update_prefs_file_path(env), settings / "updates.json");

  const fs::path old = fs::path(config) / "ostrel-software" / "merrow";
  fs::create_directories(old);
  std::ofstream(old / "updates.json") << R"({"automatic":false})";
  std::ofstream(old / "updates.lock") << "";
  adopt_legacy_settings(env);
  std::ifstream moved(settings / "updates.json");
  std::string text((std::istreambuf_iterator<char>(moved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"automatic":false})");
  // The lock file must be gone from here too, or its folder would remain.
  EXPECT_FALSE(fs::exists(fs::path(config) / "ostrel-software")) << "the old folders are gone";
  adopt_legacy_settings(env);  // nothing left to move: nothing changes
  EXPECT_TRUE(fs::exists(settings / "updates.json"));

  // A file already in the settings folder wins; the old one stays where it was.
  fs::create_directories(old);
  std::ofstream(old / "updates.json") << "older";
  adopt_legacy_settings(env);
  std::ifstream kept(settings / "updates.json");
  std::string now((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, R"({"automatic":false})");
  EXPECT_TRUE(fs::exists(old / "updates.json"));
}

TEST(UserFolders, WithoutAHomeEverythingGoesToAPrivateFolder) {
  scratch_dir::ScratchDir dir("merrow-app-nohome");
  // There is no home and no XDG folder. The last field is the base under which the private folder
  // is made, here the scratch directory.
  const UserFolderEnv env{std::nullopt, std::nullopt, std::nullopt, std::nullopt, dir.path().string()};
  const fs::path priv = private_fallback_folder(env);
  EXPECT_EQ(priv.parent_path(), dir.path());
  const auto presets = presets_file_path(env);
  ASSERT_TRUE(presets) << presets.error().display();
  EXPECT_EQ(*presets, priv / "Ostrel Software" / "Merrow" / "custom-presets.tsv");
  const auto recordings = recordings_dir(env);
  ASSERT_TRUE(recordings);
  EXPECT_EQ(*recordings, priv / "Ostrel Software" / "Merrow" / "Recordings");
  struct stat st {};
  // lstat looks at the entry itself, so a link to a directory would fail the check below.
  ASSERT_EQ(::lstat(priv.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Loosened access is taken back; a link in its place is refused.
  ASSERT_EQ(::chmod(priv.c_str(), 0755), 0);
  ASSERT_TRUE(presets_file_path(env));
  ASSERT_EQ(::lstat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  // The folder now has subfolders, hence remove_all; the link needs the name to be free.
  fs::remove_all(priv);
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", priv);
  const auto refused = presets_file_path(env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UserFileError::Kind::NotPrivate);
  // The refusal has to come before any subfolder is made, or it would turn up here through the
  // link.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// ---- Settings file ----

TEST(SettingsFile, TheReaderIsStrict) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A flat object with string values is accepted. A repeated key is refused rather than resolved
  // in favour of one value, and so is anything after the closing brace.
  const Case cases[] = {
      {R"({})", true},
      {R"({"a":"1","b":"\u00e9"})", true},
      {R"({"a":"1","a":"2"})", false},
      {R"({"a":1})", false},
      {R"(["a"])", false},
      {R"({"a":"1"} x)", false},
      {R"({"a":"1",})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_settings_json(c.text).has_value(), c.ok);
  }
  // Columns count from 1: the second key's closing quote is the 12th character.
  EXPECT_EQ(parse_settings_json(R"({"a":"1","a":"2"})").error(), "duplicate field `a` at line 1 column 12");
}

TEST(SettingsFile, WritesOnlyWhenAValueChanged) {
  scratch_dir::ScratchDir dir("merrow-app-settings");
  const fs::path file = dir / "settings.json";
  SettingsStore store(file);
  // A file that does not exist yet is no cause for a notice.
  EXPECT_EQ(store.take_notice(), std::nullopt);
  ASSERT_TRUE(store.flush());
  EXPECT_FALSE(fs::exists(file));  // nothing changed, nothing written
  EXPECT_TRUE(store.write("merrow.accent", "teal"));
  // A lone ff byte is not UTF-8, so the write is refused, and the last check finds no such key in
  // the file.
  EXPECT_FALSE(store.write("bad", "\xff"));
  ASSERT_TRUE(store.flush());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  const auto written_at = fs::last_write_time(file);
  EXPECT_TRUE(store.write("merrow.accent", "teal"));  // the same value: not dirty
  EXPECT_FALSE(store.dirty());
  ASSERT_TRUE(store.flush());
  // An unchanged time shows that the flush did not rewrite the file.
  EXPECT_EQ(fs::last_write_time(file), written_at);
  SettingsStore again(file);
  EXPECT_EQ(again.read("merrow.accent"), "teal");
  EXPECT_EQ(again.read("bad"), std::nullopt);
}

TEST(SettingsFile, AnUnparsableFileSurvivesTheNextSaveMovedAside) {
  scratch_dir::ScratchDir dir("merrow-app-settings");
  const fs::path file = dir / "settings.json";
  // The repeated key makes the whole file unreadable, so not even the first value is used.
  const std::string broken = R"({"merrow.accent": "teal", "merrow.accent": "blue"})";
  put(file, broken);
  SettingsStore store(file);
  EXPECT_EQ(store.read("merrow.accent"), std::nullopt);
  // Notices come at two moments: on opening, that the file could not be read, and after the flush,
  // where it was moved.
  const auto notice = store.take_notice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("could not be read"), std::string::npos);
  store.write("merrow.appearance", "light");
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(slurp(dir / "settings.json.unreadable-1"), broken);
  const auto moved = store.take_notice();
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->find("settings.json.unreadable-1"), std::string::npos);
  // A new store reads from disk, so this proves that the flush wrote the new value.
  EXPECT_EQ(SettingsStore(file).read("merrow.appearance"), "light");
}

}  // namespace
}  // namespace merrow

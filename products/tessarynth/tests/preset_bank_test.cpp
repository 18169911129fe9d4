// The preset bank on a private data home: names, listing order, replace and delete
// confirmations, import naming, a bounded lock wait, and unreadable entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "scratch-dir/scratch_dir.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth/preset_bank.hpp"

namespace {

namespace te = tessarynth_engine;
namespace fs = std::filesystem;
using tessarynth::BankState;
using tessarynth::PresetBank;

struct Bank {
  scratch_dir::ScratchDir dir{"tessarynth-bank"};
  PresetBank bank{dir.path(), std::chrono::milliseconds(100)};
  BankState state = tessarynth::make_bank_state(bank);
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& v : tessarynth::bank_listing(bank)) out.push_back(v.name);
    return out;
  }
};

te::RackState rack_with_level(float db) {
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = db;
  return rack;
}

TEST(PresetBank, SavedNamesAreCleanedAndListedCaseInsensitively) {
  Bank b;
  struct Case {
    const char* typed;
    const char* saved;
  };
  for (const Case c : {Case{"My Voice/2", "My Voice-2"}, Case{"***", "---"}, Case{"cherry", "cherry"},
                       Case{"Banana", "Banana"}, Case{"apple", "apple"}}) {
    const auto out = tessarynth::request_save(b.state, c.typed, te::default_rack_state());
    EXPECT_EQ(out.status.value_or(""), std::string("Saved ") + c.saved);
    EXPECT_TRUE(fs::exists(b.bank.folder() / (std::string(c.saved) + ".typreset.json")));
  }
  const std::vector<std::string> want = {"---", "apple", "Banana", "cherry", "My Voice-2"};
  EXPECT_EQ(b.names(), want);
  EXPECT_EQ(tessarynth::request_save(b.state, "   ", te::default_rack_state()).status.value_or(""),
            "Give this voice a name before saving");
  EXPECT_EQ(b.state.voices.size(), te::kFactoryVoiceCount + 5);
}

TEST(PresetBank, SavingOverAnExistingNameAsksAndKeepsItsSpelling) {
  Bank b;
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "Lead", rack_with_level(-1.0F)).has_value());
  auto out = tessarynth::request_save(b.state, "lead", rack_with_level(-7.0F));
  EXPECT_FALSE(out.status.has_value());
  ASSERT_TRUE(std::holds_alternative<tessarynth::ConfirmReplace>(b.state.pending_confirmation));
  out = tessarynth::confirm_pending(b.state);
  EXPECT_EQ(out.status.value_or(""), "Saved Lead");
  EXPECT_EQ(b.names(), std::vector<std::string>{"Lead"});
  auto loaded = tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Lead"});
  ASSERT_TRUE(loaded.rack.has_value());
  EXPECT_EQ(loaded.rack->master.level_db, -7.0F);
  EXPECT_EQ(loaded.status.value_or(""), "Loaded Lead");

  b.state.pending_confirmation = tessarynth::ConfirmDelete{"Lead"};
  EXPECT_EQ(tessarynth::confirm_pending(b.state).status.value_or(""), "Deleted Lead");
  EXPECT_TRUE(b.names().empty());
  EXPECT_FALSE(b.state.selected.has_value());
}

TEST(PresetBank, MissingAndUnreadableVoices) {
  Bank b;
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "Gone", te::default_rack_state()).has_value());
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "Broken", te::default_rack_state()).has_value());
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "Fine", te::default_rack_state()).has_value());
  tessarynth::refresh_voices(b.state);
  fs::remove(b.bank.folder() / "Gone.typreset.json");
  EXPECT_EQ(tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Gone"}).status.value_or(""),
            "Gone was not found in the preset folder");
  std::ofstream(b.bank.folder() / "Broken.typreset.json") << "{ not json";
  const auto broken = tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Broken"});
  EXPECT_FALSE(broken.rack.has_value());
  EXPECT_EQ(broken.status.value_or("").rfind("Could not load Broken: ", 0), 0u);
  // Names decide the listing: other files are skipped, and an entry that cannot be read
  // as a voice fails on its own when loaded while the rest still loads.
  fs::create_directory(b.bank.folder() / "Folder.typreset.json");
  std::ofstream(b.bank.folder() / "notes.txt") << "x";
  EXPECT_EQ(b.names(), (std::vector<std::string>{"Broken", "Fine", "Folder"}));
  EXPECT_TRUE(tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Fine"}).rack.has_value());
  EXPECT_EQ(tessarynth::load_voice(b.state, {tessarynth::VoiceKind::Factory, "No Such Voice"}).status, std::nullopt);
}

TEST(PresetBank, ImportNamesAndExport) {
  Bank b;
  const fs::path outside = b.dir.path() / "outside";
  fs::create_directory(outside);
  te::PresetDocument doc = te::preset_document_from_rack("", rack_with_level(-2.0F));
  const std::string text = te::write_preset_document(doc).value();
  struct Case {
    const char* file;
    const char* name;
  };
  for (const Case c : {Case{"Warm.typreset.json", "Warm"}, Case{"Cool.json", "Cool"}, Case{"a.txt", "Imported Voice"}}) {
    std::ofstream(outside / c.file) << text;
    const auto out = tessarynth::import_from_path(b.state, outside / c.file);
    EXPECT_EQ(out.status.value_or(""), std::string("Imported ") + c.name);
    ASSERT_TRUE(out.rack.has_value());
    EXPECT_EQ(out.rack->master.level_db, -2.0F);
  }
  const auto exported = tessarynth::export_to_path(outside / "x.typreset.json", "Solo", rack_with_level(3.0F));
  EXPECT_EQ(exported.status.value_or(""), "Exported Solo");
  EXPECT_EQ(tessarynth::read_voice_file(outside / "x.typreset.json").value().name, "Solo");
  EXPECT_EQ(tessarynth::import_from_path(b.state, outside / "missing.json").status.value_or("").rfind("Import failed: ", 0),
            0u);
}

TEST(PresetBank, ABusyLockIsWaitedOnForABoundedTimeAndTheLockFileIsPrivate) {
  Bank b;
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "First", te::default_rack_state()).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(b.bank.lock_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const int holder = ::open(b.bank.lock_path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // another instance is writing
  const auto saved = tessarynth::save_voice(b.bank, "Second", te::default_rack_state());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(te::bank_error_message(saved.error()), "bank busy");
  EXPECT_EQ(tessarynth::request_save(b.state, "Second", te::default_rack_state()).status.value_or(""),
            "Could not save Second: bank busy");
  ::close(holder);
  EXPECT_TRUE(tessarynth::save_voice(b.bank, "Second", te::default_rack_state()).has_value());
}

TEST(PresetBank, OpeningTheFolderWithoutADesktopSaysWhy) {
  Bank b;
  const char* saved = std::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", b.dir.path().c_str(), 1);  // no xdg-open to be found
  const auto opened = tessarynth::open_bank_folder(b.bank);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().action, "open");
  EXPECT_EQ(te::bank_error_message(opened.error()).rfind("the desktop could not start `xdg-open`: ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(b.bank.folder()));
}

}  // namespace

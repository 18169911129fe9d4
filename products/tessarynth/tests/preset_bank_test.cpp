// The preset bank on a private data home: names, listing order, replace and delete
// confirmations, import naming, a bounded lock wait, and unreadable entries.
//
// Sections:
//   the bank
//   names, listing and the folder
//   dialogs
//   voice files
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "project-core/files/path_opener.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sync-core/named_thread.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth/editor/bank_state.hpp"
#include "tessarynth/editor/editor_entry.hpp"
#include "tessarynth/plugin/preset_bank.hpp"

namespace {

namespace te = tessarynth_engine;
namespace fs = std::filesystem;

// ---- the bank ----

struct Bank {
  // Members are built in this order and destroyed in reverse: the folder must exist before the
  // bank uses it and outlast both the bank and the state. The 100 ms is how long the bank waits
  // for its lock, so the busy-lock test ends quickly.
  scratch_dir::ScratchDir dir{"tessarynth-bank"};
  tessarynth::PresetBank bank{dir.path(), std::chrono::milliseconds(100)};
  tessarynth::BankState state = tessarynth::make_bank_state(bank);
  // Takes a new listing from the bank instead of reading state.voices, so a test sees what is in
  // the folder even when the state was not refreshed.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& v : tessarynth::bank_listing(bank)) out.push_back(v.name);
    return out;
  }
};

// The level serves as a marker: racks that differ only here can be told apart after a trip through
// a file.
te::RackState rack_with_level(float db) {
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = db;
  return rack;
}

// ---- names, listing and the folder ----

TEST(PresetBank, SavedNamesAreCleanedAndListedCaseInsensitively) {
  Bank b;
  struct Case {
    const char* typed;
    const char* saved;
  };
  // A slash in a file name would point into another folder, so it becomes a dash, and so does each
  // asterisk. The names are saved out of order so that the listing has something to sort.
  for (const Case c : {Case{"My Voice/2", "My Voice-2"}, Case{"***", "---"}, Case{"cherry", "cherry"},
                       Case{"Banana", "Banana"}, Case{"apple", "apple"}}) {
    const auto out = tessarynth::request_save(b.state, c.typed, te::default_rack_state());
    EXPECT_EQ(out.status.value_or(""), std::string("Saved ") + c.saved);
    EXPECT_TRUE(fs::exists(b.bank.folder() / (std::string(c.saved) + ".typreset.json")));
  }
  // Compared in lower case, so "apple" comes before "Banana", although the byte of 'B' (0x42) is
  // below that of 'a' (0x61). The dash (0x2D) sorts before the letters.
  const std::vector<std::string> want = {"---", "apple", "Banana", "cherry", "My Voice-2"};
  EXPECT_EQ(b.names(), want);
  EXPECT_EQ(tessarynth::request_save(b.state, "   ", te::default_rack_state()).status.value_or(""),
            "Give this voice a name before saving");
  // state.voices holds the factory voices as well as the user's. The five saves brought it up to
  // date without a call to refresh_voices, and the blank name added nothing.
  EXPECT_EQ(b.state.voices.size(), te::kFactoryVoiceCount + 5);
}

TEST(PresetBank, SavingOverAnExistingNameAsksAndKeepsItsSpelling) {
  Bank b;
  // Saved past the state, which was made while the bank was empty. The request below must
  // therefore find "Lead" in the bank and not in the state's older list.
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "Lead", rack_with_level(-1.0F)).has_value());
  auto out = tessarynth::request_save(b.state, "lead", rack_with_level(-7.0F));
  // An absent status means that nothing was saved or refused yet: the request waits in
  // pending_confirmation until confirm_pending carries it out.
  EXPECT_FALSE(out.status.has_value());
  ASSERT_TRUE(std::holds_alternative<tessarynth::ConfirmReplace>(b.state.pending_confirmation));
  out = tessarynth::confirm_pending(b.state);
  EXPECT_EQ(out.status.value_or(""), "Saved Lead");
  EXPECT_EQ(b.names(), std::vector<std::string>{"Lead"});
  auto loaded = tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Lead"});
  ASSERT_TRUE(loaded.rack.has_value());
  // -7 and not -1 shows that the confirmed save replaced the contents, while the file kept the
  // spelling "Lead". The value is exact in a float, so plain equality will do.
  EXPECT_EQ(loaded.rack->master.level_db, -7.0F);
  EXPECT_EQ(loaded.status.value_or(""), "Loaded Lead");

  // Set by hand in place of a delete request. confirm_pending acts on whichever alternative is
  // held, so the same call that replaced a voice now deletes one.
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
  // Puts the three voices in the state's list before the files change underneath it, so loading
  // has to cope with a voice that is listed but no longer there.
  tessarynth::refresh_voices(b.state);
  fs::remove(b.bank.folder() / "Gone.typreset.json");
  EXPECT_EQ(tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Gone"}).status.value_or(""),
            "Gone was not found in the preset folder");
  // Opening the stream truncates the saved file, so only the broken text is left in it.
  std::ofstream(b.bank.folder() / "Broken.typreset.json") << "{ not json";
  const auto broken = tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Broken"});
  EXPECT_FALSE(broken.rack.has_value());
  // rfind with position 0 matches only at the start, which makes this a prefix test. The rest of
  // the message is the reader's own wording and is left open.
  EXPECT_EQ(broken.status.value_or("").rfind("Could not load Broken: ", 0), 0u);
  // Names decide the listing: other files are skipped, and an entry that cannot be read
  // as a voice fails on its own when loaded while the rest still loads.
  fs::create_directory(b.bank.folder() / "Folder.typreset.json");
  std::ofstream(b.bank.folder() / "notes.txt") << "x";
  EXPECT_EQ(b.names(), (std::vector<std::string>{"Broken", "Fine", "Folder"}));
  EXPECT_TRUE(tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Fine"}).rack.has_value());
  // Compares the optional itself: an unknown factory voice gives no status at all, and an empty
  // text would fail here.
  EXPECT_EQ(tessarynth::load_voice(b.state, {tessarynth::VoiceKind::Factory, "No Such Voice"}).status, std::nullopt);
}

TEST(PresetBank, ImportNamesAndExport) {
  Bank b;
  const fs::path outside = b.dir.path() / "outside";
  fs::create_directory(outside);
  // The document has no name of its own, so the names expected below can only come from the file
  // names.
  te::PresetDocument doc = te::preset_document_from_rack("", rack_with_level(-2.0F));
  const std::string text = te::write_preset_document(doc).value();
  struct Case {
    const char* file;
    const char* name;
  };
  // The long ending is removed whole, so "Warm.typreset.json" gives "Warm" and not
  // "Warm.typreset". A file without a .json ending gets the fixed name.
  for (const Case c : {Case{"Warm.typreset.json", "Warm"}, Case{"Cool.json", "Cool"}, Case{"a.txt", "Imported Voice"}}) {
    std::ofstream(outside / c.file) << text;
    const auto out = tessarynth::import_from_path(b.state, outside / c.file);
    EXPECT_EQ(out.status.value_or(""), std::string("Imported ") + c.name);
    ASSERT_TRUE(out.rack.has_value());
    EXPECT_EQ(out.rack->master.level_db, -2.0F);
  }
  const auto exported = tessarynth::export_to_path(outside / "x.typreset.json", "Solo", rack_with_level(3.0F));
  EXPECT_EQ(exported.status.value_or(""), "Exported Solo");
  // The name given to the export is stored in the document: it reads back as "Solo" although the
  // file is called x.
  EXPECT_EQ(tessarynth::read_voice_file(outside / "x.typreset.json").value().name, "Solo");
  EXPECT_EQ(tessarynth::import_from_path(b.state, outside / "missing.json").status.value_or("").rfind("Import failed: ", 0),
            0u);
}

TEST(PresetBank, ABusyLockIsWaitedOnForABoundedTimeAndTheLockFileIsPrivate) {
  Bank b;
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "First", te::default_rack_state()).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(b.bank.lock_path().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // flock locks belong to the open file description, not to the process. This separate open
  // therefore conflicts with the bank's own, and one process can play both instances.
  const int holder = ::open(b.bank.lock_path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // another instance is writing
  const auto saved = tessarynth::save_voice(b.bank, "Second", te::default_rack_state());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(te::bank_error_message(saved.error()), "bank busy");
  EXPECT_EQ(tessarynth::request_save(b.state, "Second", te::default_rack_state()).status.value_or(""),
            "Could not save Second: bank busy");
  ::close(holder);
  // Closing the holder's only descriptor gave up its lock, so the same save now goes through. The
  // earlier failures left nothing behind that blocks it.
  EXPECT_TRUE(tessarynth::save_voice(b.bank, "Second", te::default_rack_state()).has_value());
}

TEST(PresetBank, OpeningTheFolderWithoutADesktopSaysWhy) {
  Bank b;
  const char* saved = std::getenv("PATH");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", b.dir.path().c_str(), 1);  // no xdg-open to be found
  const auto opened = tessarynth::open_bank_folder(b.bank);
  ::setenv("PATH", path.c_str(), 1);
  // Checked only after PATH is restored: a failing ASSERT leaves the test at once and would
  // otherwise pass the changed PATH on to later tests.
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().action, "open");
  EXPECT_EQ(te::bank_error_message(opened.error()).rfind("the desktop could not start `xdg-open`: ", 0), 0u);
  // No voice was saved in this test, yet the folder is there: opening it does not depend on an
  // earlier save.
  EXPECT_TRUE(fs::is_directory(b.bank.folder()));
}

TEST(PresetBank, OpeningTheFolderHandsTheFolderItselfToTheDesktop) {
  Bank b;
  const fs::path bin = b.dir.path() / "bin";
  const fs::path args = b.dir.path() / "xdg-open.args";
  fs::create_directory(bin);
  // The script writes each argument it receives on a line of its own. The shell is named by its
  // full path and printf is built into the usual shells, so the script runs although PATH holds
  // nothing but this folder.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.native() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* saved = std::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", bin.c_str(), 1);
  const auto opened = tessarynth::open_bank_folder(b.bank);
  // The program is started by a worker. Waiting here lets the script finish while PATH still leads
  // to it, and before its output file is read.
  project_core::wait_for_path_workers();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().display();
  std::ifstream in(args);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, b.bank.folder().native());
  // No second line means exactly one argument was passed: the folder and nothing else.
  EXPECT_FALSE(std::getline(in, line));
}

TEST(PresetBank, ListingFollowsUnicodeLowerCaseThenTheNamesBytes) {
  Bank b;
  // The files are written without the bank, so the folder has to be made first. Their contents are
  // no voices, which does not matter to a listing that goes by file names.
  fs::create_directories(b.bank.folder());
  // "Äb"/"äa" and "Τ"/"σ" sort the other way by their upper-case bytes; "Ärger"/"ärger" tie
  // in lower case and fall back to the names' own bytes.
  for (const char* name : {"cherry", "Banana", "apple", "\u00c4b", "\u00e4a", "\u03a4", "\u03c3", "\u00e4rger",
                           "\u00c4rger", "zebra"}) {
    std::ofstream(b.bank.folder() / (std::string(name) + ".typreset.json")) << "{}";
  }
  // In lower case "äa" comes before "äb", and σ (U+03C3) before τ (U+03C4). By the names as
  // written, Ä (U+00C4) would precede ä (U+00E4), and Τ (U+03A4) would precede σ. ASCII names come
  // first because UTF-8 starts the others with a byte above 0x7F.
  const std::vector<std::string> want = {"apple", "Banana", "cherry", "zebra", "\u00e4a", "\u00c4b",
                                         "\u00c4rger", "\u00e4rger", "\u03c3", "\u03a4"};
  EXPECT_EQ(b.names(), want);
}

TEST(VoiceOrder, CaseFoldsByUnicodeThenBytes) {
  std::vector<std::string> names = {"alto", "Bright", "Alto", "ÉCLAT", "éclat", "air", "Zed", "zed"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return tessarynth::voice_name_order(a, b); });
  // "Alto" and "alto" are equal in lower case, so their bytes decide: 0x41 before 0x61. "ÉCLAT"
  // and "éclat" tie the same way, with second bytes 0x89 and 0xA9.
  const std::vector<std::string> want = {"air", "Alto", "alto", "Bright", "Zed", "zed", "ÉCLAT", "éclat"};
  EXPECT_EQ(names, want);
  // std::sort needs a strict order. A comparison that called a name less than itself would make
  // the sort undefined.
  EXPECT_FALSE(tessarynth::voice_name_order("same", "same"));
  EXPECT_TRUE(tessarynth::voice_name_order("", "a"));
}

TEST(PresetBank, SavingMatchesAnExistingNameInUnicodeLowerCase) {
  Bank b;
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "\u00c4rger", te::default_rack_state()).has_value());
  // Ä and ä differ only outside ASCII. If just A to Z were folded, this would count as a new name
  // and be saved beside the old one without a question.
  EXPECT_FALSE(tessarynth::request_save(b.state, "\u00e4rger", rack_with_level(-4.0F)).status.has_value());
  ASSERT_TRUE(std::holds_alternative<tessarynth::ConfirmReplace>(b.state.pending_confirmation));
  EXPECT_EQ(tessarynth::confirm_pending(b.state).status.value_or(""), "Saved \u00c4rger");
  EXPECT_EQ(b.names(), std::vector<std::string>{"\u00c4rger"});
}

// ---- dialogs ----

// A stand-in for the desktop's file chooser: records what it was asked, then answers once
// released (or gives up when cancelled).
struct FakeChooser {
  // Owned jointly by the chooser and the runner's closure, because a dialog thread may still use
  // it after the test's own objects are gone. The mutex guards asked and thread_names; answer is
  // not guarded and must be set before a dialog starts.
  struct Shared {
    std::mutex mutex;
    std::condition_variable asked_changed;
    std::vector<tessarynth::BankDialogRequest> asked;
    std::vector<std::string> thread_names;
    std::atomic<bool> release{false};
    std::atomic<bool> cancelled{false};
    // An empty optional stands for a dialog closed without a file, a path for a chosen file, and
    // an unexpected string for a chooser that could not run.
    tessarynth::BankDialogResult answer = std::optional<fs::path>{};
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  tessarynth::BankDialogRunner runner() const {
    return [s = shared](const tessarynth::BankDialogRequest& request, const std::atomic<bool>& cancel) {
      // Linux limits a thread name to 15 characters and a terminating zero, so
      // "tessarynth-file-dialog" reads back from the system as "tessarynth-file".
      char os_name[16] = {};
      pthread_getname_np(pthread_self(), os_name, sizeof os_name);
      {
        // The lock ends with this block. Held through the wait below, it would block asked() and
        // wait_until_asked() for as long as the dialog is open.
        const std::lock_guard lock(s->mutex);
        s->asked.push_back(request);
        s->thread_names = {std::string(sync_core::current_thread_name()), os_name};
      }
      s->asked_changed.notify_all();
      while (!s->release.load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (cancel.load()) s->cancelled = true;
      return s->answer;
    };
  }
  std::size_t asked() const {
    const std::lock_guard lock(shared->mutex);
    return shared->asked.size();
  }
  void wait_until_asked() const {
    std::unique_lock lock(shared->mutex);
    // The predicate covers a request that came before the wait began. Since asked never shrinks,
    // this waits for the first request only and returns at once after that.
    shared->asked_changed.wait(lock, [&] { return !shared->asked.empty(); });
  }
};

// Polls until the pending dialog has been carried out.
tessarynth::BankOutcome finish(tessarynth::BankState& state) {
  for (;;) {
    // The poll comes before the pending check, so the outcome returned is that of the poll which
    // completed the dialog. The loop has no time limit: the chooser must be released, or the
    // dialog able to end by itself.
    auto out = tessarynth::poll_dialog(state);
    if (!tessarynth::dialog_pending(state)) return out;
    EXPECT_FALSE(out.status.has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(PresetBankDialogs, RequestsAskTheChooserOnANamedThreadOneAtATime) {
  Bank b;
  FakeChooser chooser;
  b.state.dialog_runner = chooser.runner();
  b.state.dialog_parent = "x11:2a";
  EXPECT_FALSE(tessarynth::start_import(b.state).status.has_value());
  EXPECT_TRUE(tessarynth::dialog_pending(b.state));
  // The chooser is not released yet, so the import is sure to be pending when the next two
  // requests arrive.
  chooser.wait_until_asked();
  // A second request while one is pending is ignored.
  tessarynth::start_import(b.state);
  tessarynth::start_export(b.state, te::default_rack_state());
  EXPECT_TRUE(std::holds_alternative<tessarynth::ImportPending>(b.state.dialog));
  chooser.shared->release = true;
  EXPECT_TRUE(finish(b.state).repaint);  // closed without a file
  EXPECT_EQ(chooser.asked(), 1u);

  chooser.shared->release = false;
  tessarynth::start_export(b.state, te::default_rack_state());
  // Changed while the export is still held open: its proposed name must be the one fixed at the
  // start, not one taken from this later selection.
  b.state.selected = "My Voice/2";
  chooser.shared->release = true;
  finish(b.state);
  ASSERT_TRUE(b.state.selected.has_value());
  tessarynth::start_export(b.state, te::default_rack_state());
  finish(b.state);

  // Read without the mutex: finish has seen the third dialog completed, so no runner is adding to
  // the list any more.
  const auto& asked = chooser.shared->asked;
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].mode, tessarynth::BankDialogMode::Open);
  EXPECT_EQ(asked[0].title, "Import Tessarynth Preset");
  EXPECT_EQ(asked[0].filter_name, "Tessarynth Preset");
  EXPECT_EQ(asked[0].globs, std::vector<std::string>{"*.json"});
  EXPECT_EQ(asked[0].parent_window, "x11:2a");
  EXPECT_EQ(asked[1].mode, tessarynth::BankDialogMode::Save);
  EXPECT_EQ(asked[1].title, "Export Tessarynth Preset");
  EXPECT_EQ(asked[1].globs, std::vector<std::string>{"*.json"});
  EXPECT_EQ(asked[1].proposed_name, "Custom Vocal.typreset.json");  // nothing selected when it started
  EXPECT_EQ(asked[2].proposed_name, "My Voice-2.typreset.json");
  EXPECT_EQ(chooser.shared->thread_names, (std::vector<std::string>{"tessarynth-file-dialog", "tessarynth-file"}));
}

TEST(PresetBankDialogs, ResultsBecomeStatusTexts) {
  const std::string document =
      te::write_preset_document(te::preset_document_from_rack("", rack_with_level(-3.0F))).value();
  struct Case {
    const char* what;
    bool import;
    tessarynth::BankDialogResult answer;
    std::string status;  // empty: none
    bool repaint;
  };
  Bank b;
  const fs::path warm = b.dir.path() / "Warm.typreset.json";
  std::ofstream(warm) << document;
  const fs::path broken = b.dir.path() / "broken.json";
  std::ofstream(broken) << "{";
  // The folder "out" is not created here, so the export has to make it.
  const fs::path exported = b.dir.path() / "out" / "Solo.typreset.json";
  const std::vector<Case> cases = {
      {"import closed", true, std::optional<fs::path>{}, "", true},
      {"import chosen", true, std::optional<fs::path>{warm}, "Imported Warm", false},
      {"import unreadable", true, std::optional<fs::path>{broken}, "Import failed: ", false},
      {"import no chooser", true, std::unexpected(std::string("no portal")), "Import failed: no portal", false},
      {"export closed", false, std::optional<fs::path>{}, "", true},
      {"export chosen", false, std::optional<fs::path>{exported}, "Exported Custom Vocal", false},
      {"export no chooser", false, std::unexpected(std::string("no portal")), "Export failed: no portal", false},
  };
  for (const Case& c : cases) {
    FakeChooser chooser;
    // Both are set before the dialog starts: answer because no lock guards it, release so that the
    // chooser replies at once.
    chooser.shared->answer = c.answer;
    chooser.shared->release = true;
    b.state.dialog_runner = chooser.runner();
    // An earlier case may have left a voice selected, and an export is named after the selection.
    // Without this reset "Custom Vocal" would depend on the order of the cases.
    b.state.selected.reset();
    if (c.import) {
      tessarynth::start_import(b.state);
    } else {
      tessarynth::start_export(b.state, rack_with_level(2.0F));
    }
    const auto out = finish(b.state);
    // Only the start is compared, since a failed read goes on with details. An empty expectation
    // matches anything here, so the next check settles whether there is a status at all.
    EXPECT_EQ(out.status.value_or("").substr(0, c.status.size()), c.status) << c.what;
    EXPECT_EQ(out.status.has_value(), !c.status.empty()) << c.what;
    EXPECT_EQ(out.repaint, c.repaint) << c.what;
    EXPECT_EQ(out.rack.has_value(), std::string(c.what) == "import chosen") << c.what;
  }
  // Of the seven cases only the chosen import writes to the bank: the unreadable file leaves no
  // entry, and the export goes to its own path.
  EXPECT_EQ(b.names(), std::vector<std::string>{"Warm"});
  EXPECT_EQ(tessarynth::read_voice_file(exported).value().name, "Custom Vocal");
}

// Dialog threads of earlier tests may still be ending: counts are taken relative to now.
TEST(PresetBankDialogs, DroppingTheBankStateCancelsThePendingDialog) {
  const std::size_t before = tessarynth::running_dialog_threads();
  FakeChooser chooser;
  {
    Bank b;
    b.state.dialog_runner = chooser.runner();
    tessarynth::start_export(b.state, te::default_rack_state());
    // Makes sure the thread is inside the chooser before the bank state is dropped. The chooser is
    // never released, so only the cancel flag can end its loop.
    chooser.wait_until_asked();
  }  // the user never answers
  tessarynth::wait_for_dialog_threads(before);
  EXPECT_TRUE(chooser.shared->cancelled.load());
}

TEST(PresetBankDialogs, ADialogStuckOutsideOurReachDoesNotHoldTheClosingEditor) {
  // A dialog blocked where it cannot see the cancel flag (inside libdbus, on a frozen bus).
  struct Stuck {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;   // guarded by mutex
    bool release = false;   // guarded by mutex
    std::atomic<bool> returned{false};
  };
  // Shared with the closure because the dialog thread goes on using it after the bank, and the
  // runner stored in it, are gone.
  auto stuck = std::make_shared<Stuck>();
  const std::size_t before = tessarynth::running_dialog_threads();
  {
    Bank b;
    b.state.dialog_runner = [stuck](const tessarynth::BankDialogRequest&,
                                    const std::atomic<bool>&) -> tessarynth::BankDialogResult {
      std::unique_lock lock(stuck->mutex);
      stuck->started = true;
      stuck->changed.notify_all();
      // Bounded so that a regression fails below instead of hanging the run.
      stuck->changed.wait_for(lock, std::chrono::seconds(20), [&] { return stuck->release; });
      stuck->returned = true;
      return std::optional<fs::path>{};
    };
    tessarynth::start_import(b.state);
    // Declared after the bank, so it is released before the bank is destroyed. The stuck runner
    // needs this mutex to return; if closing did wait for it, the runner could still time out and
    // the check below would fail instead of hanging.
    std::unique_lock lock(stuck->mutex);
    stuck->changed.wait(lock, [&] { return stuck->started; });
  }  // the editor closes
  EXPECT_FALSE(stuck->returned.load()) << "closing waited for the dialog";
  EXPECT_EQ(tessarynth::running_dialog_threads(), before + 1);
  {
    const std::lock_guard lock(stuck->mutex);
    stuck->release = true;
  }
  stuck->changed.notify_all();
  tessarynth::wait_for_dialog_threads(before);
  EXPECT_TRUE(stuck->returned.load());
}

// A host that unloads the module with an import dialog still open (its editor never
// closed): module exit cancels the dialog and returns only once its thread has ended.
TEST(PresetBankDialogs, ModuleExitCancelsAndAwaitsAnOpenDialog) {
  // Module exit concerns the threads of the whole module, so threads left by earlier tests must
  // end first for the absolute counts below to hold.
  tessarynth::wait_for_dialog_threads(0);
  FakeChooser chooser;
  Bank b;
  b.state.dialog_runner = chooser.runner();
  tessarynth::start_import(b.state);
  chooser.wait_until_asked();
  EXPECT_TRUE(tessarynth::module_exit());
  EXPECT_EQ(tessarynth::running_dialog_threads(), 0u);
  EXPECT_TRUE(chooser.shared->cancelled.load());
}

// A dialog that never sees the cancel flag does not keep the host from exiting.
TEST(PresetBankDialogs, ModuleExitGivesUpOnADialogThatDoesNotEnd) {
  tessarynth::wait_for_dialog_threads(0);
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  {
    Bank b;
    b.state.dialog_runner = [release, started](const tessarynth::BankDialogRequest&,
                                               const std::atomic<bool>&) -> tessarynth::BankDialogResult {
      started->store(true);
      // Ignores the cancel flag, as a blocked dialog would, but ends by itself after 20000 sleeps
      // of at least 1 ms, some 20 seconds, if it is never released.
      for (int i = 0; i < 20000 && !release->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::optional<fs::path>{};
    };
    tessarynth::start_import(b.state);
    while (!started->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // False reports that a thread was still running when the wait was given up. The count of one
    // confirms that it was left alone and not ended by force.
    EXPECT_FALSE(tessarynth::module_exit());
    EXPECT_EQ(tessarynth::running_dialog_threads(), 1u);
  }
  release->store(true);
  // Lets the abandoned thread end before the test returns, so that it does not disturb the counts
  // of later tests.
  tessarynth::wait_for_dialog_threads(0);
}

// ---- voice files ----

TEST(PresetBank, VoiceFilesAreReadOnlyWhenRegularAndSmall) {
  Bank b;
  const std::string document =
      te::write_preset_document(te::preset_document_from_rack("Small", te::default_rack_state())).value();
  const fs::path small = b.dir.path() / "small.json";
  std::ofstream(small) << document;
  const fs::path big = b.dir.path() / "big.json";
  // Spaces after a JSON document leave it valid, so size is the only ground for refusing this
  // file: it exceeds the limit by the length of the document.
  std::ofstream(big) << document << std::string(tessarynth::kMaxVoiceFileBytes, ' ');
  const fs::path at_limit = b.dir.path() / "at_limit.json";
  // Filled up to exactly the limit, which still counts as allowed. With the file above, this pins
  // the comparison from both sides.
  std::ofstream(at_limit) << document << std::string(tessarynth::kMaxVoiceFileBytes - document.size(), ' ');
  const fs::path fifo = b.dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: reading it would wait forever
  struct Case {
    fs::path path;
    const char* error;  // none: reads
  };
  const Case cases[] = {
      {small, nullptr},
      {at_limit, nullptr},
      {big, "larger than 1 MiB"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {b.dir.path(), "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto read = tessarynth::read_voice_file(c.path);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error().display();
      EXPECT_EQ(read->name, "Small");
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().action, "read");
    EXPECT_EQ(te::bank_error_message(read.error()), c.error);
  }
  // An import goes through the same check, so the pipe is refused instead of blocking the editor,
  // and the reason appears behind the import's own prefix.
  EXPECT_EQ(tessarynth::import_from_path(b.state, fifo).status.value_or(""), "Import failed: not a regular file");
  EXPECT_TRUE(b.names().empty());
}

TEST(PresetBank, ImportingOverAUserVoiceAsksFirst) {
  Bank b;
  ASSERT_TRUE(tessarynth::save_voice(b.bank, "Lead", rack_with_level(-1.0F)).has_value());
  tessarynth::refresh_voices(b.state);
  const fs::path file = b.dir.path() / "lead.typreset.json";
  // Differs from the saved voice only in the case of its first letter, so the import has to
  // recognise "lead" as the existing "Lead".
  ASSERT_TRUE(tessarynth::export_voice(file, "lead", rack_with_level(-6.0F)).has_value());

  const auto out = tessarynth::import_from_path(b.state, file);
  EXPECT_FALSE(out.status.has_value());
  ASSERT_TRUE(out.rack.has_value());  // the editor still shows what was imported
  EXPECT_EQ(out.rack->master.level_db, -6.0F);
  const auto* pending = std::get_if<tessarynth::ConfirmReplace>(&b.state.pending_confirmation);
  ASSERT_NE(pending, nullptr);
  // The question carries the imported spelling. The existing one is applied only when the save is
  // confirmed, as the status "Saved Lead" shows further down.
  EXPECT_EQ(pending->name, "lead");
  // Nothing written yet.
  EXPECT_EQ(tessarynth::read_voice_file(b.bank.folder() / "Lead.typreset.json").value().master.level_db, -1.0F);

  b.state.pending_confirmation = std::monostate{};  // cancelled: the user's voice stays
  EXPECT_EQ(tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Lead"}).rack->master.level_db, -1.0F);

  // Dropping the confirmation dropped the request with it, so the file is imported again to bring
  // the question back.
  tessarynth::import_from_path(b.state, file);
  EXPECT_EQ(tessarynth::confirm_pending(b.state).status.value_or(""), "Saved Lead");
  EXPECT_EQ(b.names(), std::vector<std::string>{"Lead"});
  EXPECT_EQ(tessarynth::load_voice(b.state, {tessarynth::VoiceKind::User, "Lead"}).rack->master.level_db, -6.0F);
}

}  // namespace

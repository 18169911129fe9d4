/*
 * Tests the small JSON preferences file and the locked read-change-write cycle around it. Changes
 * go through modify_update_prefs, which reads the current file, applies one change and writes the
 * result back in a fixed form; the tests then compare the returned record with the bytes on disk.
 * Files that cannot be read properly must survive untouched. The lock is tried from threads and
 * from child processes, because several copies of the program may share one file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "update-core/update_prefs.hpp"

namespace update_core::update_prefs_test {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Bypasses the lock and the encoder, which lets tests place malformed files. The folder must exist
// already.
void put(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Unlike a plain existence check, this throws when the folder is missing, so call it after
// something has created it.
std::size_t temp_files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".tmp")) ++n;
  }
  return n;
}

// Sets up paths but creates nothing below the scratch folder, so a test starts in the state of a
// first run.
class PrefsTest : public ::testing::Test {
 protected:
  scratch_dir::ScratchDir dir{"update-prefs"};
  std::filesystem::path folder = dir / "ostrel-software" / "merrow";
  std::filesystem::path path = folder / "updates.json";
};

TEST_F(PrefsTest, FirstChangeCreatesFolderLockAndCompactFile) {
  // A missing file is not an error: it reads as the default record. The change that follows builds
  // on those defaults.
  auto read = read_update_prefs(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Prefs{});
  auto r = modify_update_prefs(path, SetAutomaticPref{true}, LockWaiter::Gui);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(slurp(path), R"({"automatic":true,"last_check":0,"pending":null})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "updates.lock"));
  // Changes one field and must carry the others over from the file, here the automatic flag.
  ASSERT_TRUE(modify_update_prefs(path, RecordPendingUpdate{"1.2.0"}, LockWaiter::Gui));
  EXPECT_EQ(slurp(path), R"({"automatic":true,"last_check":0,"pending":"1.2.0"})");
  EXPECT_EQ(temp_files_in(folder), 0u);
}

TEST_F(PrefsTest, ReadsKeysInAnyOrderAndIgnoresUnknownOnes) {
  std::filesystem::create_directories(folder);
  // The number is the largest unsigned 64-bit value; it would lose digits if it passed through a
  // double. The unknown key holds nested values, so skipping it takes more than dropping one
  // token.
  put(path, R"( {"pending":"2.0.0","extra":[1,{"a":2}],"last_check":18446744073709551615,"automatic":false} )");
  auto r = read_update_prefs(path);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, (Prefs{false, 18446744073709551615u, "2.0.0"}));
  put(path, R"({"automatic":true,"last_check":5})");
  // A missing "pending" means none, whereas "last_check" is required, as the next test shows.
  EXPECT_EQ(*read_update_prefs(path), (Prefs{true, 5, std::nullopt}));
}

// A change must not replace a file it could not understand, since that would destroy settings.
// Each case checks that reading and changing fail with the same text, and that the bytes stay as
// they were.
TEST_F(PrefsTest, RefusedFilesAreNeverOverwritten) {
  std::filesystem::create_directories(folder);
  // Well-formed JSON whose extra key would otherwise be ignored, so size is the one reason to
  // refuse it.
  const std::string big = R"({"automatic":true,"last_check":0,"pad":")" + std::string(65 * 1024, 'x') + "\"}";
  const std::pair<const char*, std::string> cases[] = {
      {"duplicate key", R"({"automatic":true,"automatic":true,"last_check":0})"},
      {"no last_check", R"({"automatic":true})"},
      {"automatic as text", R"({"automatic":"yes","last_check":0})"},
      {"float last_check", R"({"automatic":true,"last_check":1e3})"},
      {"negative last_check", R"({"automatic":true,"last_check":-1})"},
      {"array form", R"([true,0,null])"},
      {"trailing text", R"({"automatic":true,"last_check":0} x)"},
      {"65 KiB", big},
  };
  for (const auto& [name, bytes] : cases) {
    put(path, bytes);
    auto read = read_update_prefs(path);
    EXPECT_FALSE(read) << name;
    auto r = modify_update_prefs(path, SetAutomaticPref{false}, LockWaiter::Gui);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, read.error().text) << name;
    EXPECT_EQ(slurp(path), bytes) << name;
    EXPECT_EQ(temp_files_in(folder), 0u) << name;
  }
  put(path, R"({"automatic":true,"automatic":true,"last_check":0})");
  // Counting from 1, the second key's opening quote is column 19 and its closing quote column 29,
  // so the error points at the end of the repeated key.
  EXPECT_EQ(read_update_prefs(path).error().text, "duplicate field `automatic` at line 1 column 29");
  put(path, big);
  EXPECT_EQ(read_update_prefs(path).error().text, kSettingsTooLargeText);

  // A FIFO in place of the file is refused at once, not waited on.
  std::filesystem::remove(path);
  // Opening a FIFO for reading normally blocks until a writer appears, and here none does, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(read_update_prefs(path).error().text, kSettingsNotFileText);
  EXPECT_FALSE(modify_update_prefs(path, SetAutomaticPref{false}, LockWaiter::Gui));
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

// Tests the decision by itself, with the time passed in. A day is 86400 seconds: after a check at
// 1000, 87399 is still too early and 87400 is due. A clock behind the last check counts as due, so
// a wrong future time cannot block checks for long. A manual run is due regardless of both the
// flag and the time.
TEST(PrefsClaim, DueOnceADayOrWhenAsked) {
  struct Case {
    const char* name;
    Prefs before;
    bool automatic_run;
    std::uint64_t now;
    bool due;
    // Must equal the old value when not due and the given time when due.
    std::uint64_t last_check_after;
  };
  const Case cases[] = {
      {"within the day", {true, 1'000, {}}, true, 87'399, false, 1'000},
      {"a day passed", {true, 1'000, {}}, true, 87'400, true, 87'400},
      {"clock went back", {true, 90'000, {}}, true, 50'000, true, 50'000},
      {"automatic off", {false, 0, {}}, true, 1'000'000, false, 0},
      {"manual with automatic off", {false, 1'000, {}}, false, 1'001, true, 1'001},
      {"manual within the day", {true, 1'000, {}}, false, 1'002, true, 1'002},
  };
  for (const auto& c : cases) {
    Prefs p = c.before;
    EXPECT_EQ(apply_claim(p, c.automatic_run, c.now), c.due) << c.name;
    EXPECT_EQ(p.last_check, c.last_check_after) << c.name;
  }
}

TEST_F(PrefsTest, ClaimIsDecidedOnTheFileUnderTheLock) {
  // No file exists yet, so this claim is decided on the default record, whose last check lies far
  // in the past.
  auto first = modify_update_prefs(path, ClaimUpdateCheck{true}, LockWaiter::Job);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->due);
  // The margin covers the time between the claim and this second reading of the clock.
  EXPECT_GE(first->prefs.last_check, unix_now_seconds() - 5);
  // A second copy starting its automatic check at the same time finds it done.
  auto second = modify_update_prefs(path, ClaimUpdateCheck{true}, LockWaiter::Job);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->due);
  EXPECT_EQ(second->prefs.last_check, first->prefs.last_check);
  // A manual claim goes through even directly after another one.
  EXPECT_TRUE(modify_update_prefs(path, ClaimUpdateCheck{false}, LockWaiter::Job)->due);
}

// Loading clears a pending version once the running one is equal or higher in version order.
// 1.2.0-rc.1 comes before 1.2.0, so running it does not complete a pending 1.2.0. If either text
// is not a strict version, nothing can be compared and the entry stays.
TEST_F(PrefsTest, PendingIsClearedOnlyByItsOwnVersion) {
  struct Case {
    const char* pending;
    const char* running;
    bool cleared;
  };
  const Case cases[] = {
      {"1.2.0", "1.2.0", true},  {"1.2.0", "1.3.0", true},   {"1.2.0", "1.1.9", false},
      {"1.2", "1.3.0", false},   {"1.2.0", "1.2", false},    {"1.2.0", "1.2.0-rc.1", false},
      {"1.2.0-rc.1", "1.2.0", true},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(folder);
    put(path, std::string(R"({"automatic":true,"last_check":7,"pending":")") + c.pending + "\"}");
    auto r = load_update_prefs(path, c.running);
    ASSERT_TRUE(r) << c.pending << " at " << c.running;
    EXPECT_EQ(r->cleared.has_value(), c.cleared) << c.pending << " at " << c.running;
    if (c.cleared) {
      EXPECT_EQ(r->cleared->text(), c.pending);
      EXPECT_EQ(slurp(path), R"({"automatic":true,"last_check":7,"pending":null})");
    } else {
      EXPECT_EQ(r->prefs.pending, c.pending);
    }
  }
  // clear_pending_update with another version leaves it, and still rewrites the file.
  put(path, R"({"last_check":7,"pending":"1.2.1","automatic":true})");
  auto r = modify_update_prefs(path, ClearPendingUpdate{"1.2.0"}, LockWaiter::Gui);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->prefs.pending, "1.2.1");
  // The keys were written in another order above; the fixed order here shows that the file was
  // encoded anew although no value changed.
  EXPECT_EQ(slurp(path), R"({"automatic":true,"last_check":7,"pending":"1.2.1"})");
  EXPECT_EQ(modify_update_prefs(path, ClearPendingUpdate{"1.2.1"}, LockWaiter::Gui)->prefs.pending, std::nullopt);
}

// Tries the sources in turn: an absolute XDG_CONFIG_HOME wins, a relative one is passed over for
// HOME, and a relative HOME leaves no folder at all. The variables belong to the process, so they
// are put back at the end.
TEST_F(PrefsTest, PathsFollowTheEnvironment) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied before the first setenv, which may invalidate the pointer; old_xdg is used later just
  // to tell whether the variable was set.
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(*update_prefs_path("merrow"), path);
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*update_prefs_path("merrow"), "/home/someone/.config/ostrel-software/merrow/updates.json");
  ::setenv("HOME", "not-absolute", 1);
  EXPECT_EQ(update_prefs_path("merrow").error().text, kNoConfigDirText);
  EXPECT_EQ(modify_update_prefs(std::filesystem::path("updates.json"), SetAutomaticPref{}, LockWaiter::Gui).error().text,
            kInvalidSettingsDirText);
  ::setenv("HOME", saved_home.c_str(), 1);
  if (old_xdg) {
    ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// Two child processes and two threads each add 1 to the same counter 200 times. If two of them
// read the same value, one addition would vanish and the total would fall short of 800. Threads
// are included because a lock that keeps processes apart does not necessarily keep threads of one
// process apart.
TEST_F(PrefsTest, NoChangeIsLostAcrossProcessesAndThreads) {
  constexpr int kEach = 200;
  auto a = test::spawn_child("prefs-increment", {path.string(), std::to_string(kEach)});
  auto b = test::spawn_child("prefs-increment", {path.string(), std::to_string(kEach)});
  auto bump = [&] {
    for (int i = 0; i < kEach; ++i) {
      auto r = modify_update_prefs_with(path, [](Prefs& p) { ++p.last_check; return false; }, LockWaiter::Job);
      // A fatal assertion in a lambda returns from the lambda alone; the thread then stops early
      // and the final count fails as well.
      ASSERT_TRUE(r) << r.error().text;
    }
  };
  std::thread t1(bump);
  std::thread t2(bump);
  t1.join();
  t2.join();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(read_update_prefs(path)->last_check, 4u * kEach);
  EXPECT_EQ(temp_files_in(folder), 0u);
}

TEST_F(PrefsTest, GuiWaitForABusyLockIsBounded) {
  ASSERT_TRUE(modify_update_prefs(path, RecordPendingUpdate{"1.0.0"}, LockWaiter::Gui));
  const std::string before = slurp(path);
  auto holder = test::spawn_child("hold-lock", {(folder / "updates.lock").string()});
  char c = 0;
  // Waits for the child to report that it holds the lock, so that the next call really finds it
  // busy.
  ASSERT_TRUE(holder.read_byte(c));
  auto r = modify_update_prefs(path, SetAutomaticPref{false}, LockWaiter::Gui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kSettingsBusyText);
  EXPECT_EQ(slurp(path), before);
  // A job stops waiting when the program closes.
  auto stop = sync_core::cancel_token_new();
  // Cancelled before the call, so the job gives up although the lock is still held.
  sync_core::cancel(stop);
  EXPECT_EQ(modify_update_prefs(path, SetAutomaticPref{false}, LockWaiter::Job, &stop).error().kind,
            UpdateErrorKind::Cancelled);
  EXPECT_EQ(holder.wait(), 0);
  // The same change works once the holder has exited, so the earlier refusals left nothing locked.
  EXPECT_TRUE(modify_update_prefs(path, SetAutomaticPref{false}, LockWaiter::Gui));
}

}  // namespace
}  // namespace update_core::update_prefs_test

/*
 * Tests the update record and its background jobs from start to finish: checking the feed,
 * downloading, installing, and choosing the phase at program start. A test writes preferences,
 * creates a state, starts a job, waits for it, and then reads the phase under the state's mutex.
 * Jobs share that record with the caller, along with the preferences file and the cache folder, so
 * the order matters: inputs go in before the state is created, and results are read after the
 * wait. Clock, thread start and folder flush can be replaced through the configuration to reach
 * cases that are hard to provoke.
 */
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "loopback.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "update-core/staged_download.hpp"
#include "update-core/update_log.hpp"
#include "update-core/update_state.hpp"

namespace update_core::update_state_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFeedPath = "/api/products/merrow/updates/latest";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary and closes before the mode is set. The mode is set explicitly because
// the one used at creation depends on the umask.
void put(const std::filesystem::path& p, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(p.c_str(), mode);
}

// The length 16 is given because the header contains zero bytes, at which a plain C string would
// end. The literals are split since a hex escape takes in as many hex digits as follow: the E of
// ELF and the A of AI would otherwise become part of the escape before them.
std::string appimage_bytes(const std::string& payload) {
  return std::string("\x7F" "ELF\x02\x01\x01\x00" "AI\x02\0\0\0\0\0", 16) + payload;
}

std::string up_to_date_reply() {
  return R"({"product":"merrow","currentVersion":"0.1.0","latestVersion":"0.1.0","channel":"stable","updateAvailable":false,"download":null})";
}

// Doubled braces are how fmt writes a literal brace. Values are inserted without JSON escaping, so
// they must not contain quotes or backslashes. The version is used twice to keep the announced
// version and the download's own one equal.
std::string available_reply(const Download& d) {
  return fmt::format(
      R"({{"product":"merrow","currentVersion":"0.1.0","latestVersion":"{}","channel":"stable","updateAvailable":true,)"
      R"("download":{{"version":"{}","fileName":"{}","size":{},"sha256":"{}","url":"{}","platform":"linux-x64","arch":"x86_64","kind":"appimage"}}}})",
      d.version, d.version, d.file_name, d.size, d.sha256, d.url);
}

// Takes the state's mutex itself, and std::mutex cannot be locked twice by one thread. Code that
// already holds the lock has to look at the phase directly instead.
template <class P>
bool phase_is(const UpdateState& s) {
  std::lock_guard lock(s.mutex);
  return std::holds_alternative<P>(s.phase);
}

// Gives each test its own server, cache root and preferences path. States are created by the tests
// through make_state, after the preferences they should start from have been written.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)test::test_pki();
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Kept as a copy, with an empty optional for "was not set", so that TearDown can restore
    // either case.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    lo = std::make_unique<test::Loopback>();
  }
  void TearDown() override {
    lo.reset();
    if (saved_) {
      ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }
  // Fills in the parts every test shares and overwrites whatever the caller put there, so the
  // argument is useful for the other hooks, such as the clock. The repaint callback points into
  // the fixture, so a state must not run jobs after the test has ended.
  std::shared_ptr<UpdateState> make_state(UpdateStateConfig extra = {}) {
    extra.version = "0.1.0";
    extra.settings = lo->settings;
    extra.prefs_path = prefs_path;
    extra.repaint = [this] { repaints.fetch_add(1); };
    return create_update_state(std::move(extra));
  }
  // Written straight to disk without the lock, so it is meant for moments when no job is running.
  void write_prefs(const Prefs& p) {
    std::filesystem::create_directories(prefs_path.parent_path());
    put(prefs_path, encode_prefs(p));
  }
  std::size_t temp_files() const {
    if (!std::filesystem::exists(cache)) return 0;
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(cache)) n += e.path().filename().string().starts_with(".tmp");
    return n;
  }

  // Declared before the paths, which are built from it in declaration order.
  scratch_dir::ScratchDir dir{"update-workers"};
  std::filesystem::path prefs_path = dir / "config" / "updates.json";
  std::filesystem::path cache = dir / "ostrel-software" / "merrow" / "updates";
  std::unique_ptr<test::Loopback> lo;
  // Atomic because a job may ask for a repaint from its own thread while the test reads the count.
  std::atomic<int> repaints{0};
  std::optional<std::string> saved_;
};

TEST_F(WorkerTest, AutomaticCheckWithinTheDayStaysOffline) {
  // One minute ago is well inside the day, so an automatic check is not due.
  const std::uint64_t recent = unix_now_seconds() - 60;
  write_prefs({true, recent, std::nullopt});
  auto state = make_state();
  // The job starts successfully even though there is nothing to do: whether a check is due is
  // decided inside the job, not by start_check.
  ASSERT_TRUE(start_check(state, true));
  ASSERT_TRUE(wait_for_update_job(*state, 30s));
  EXPECT_TRUE(phase_is<PhaseIdle>(*state));
  EXPECT_EQ(lo->server.connections(), 0u);
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->prefs.last_check, recent) << "the claimed preferences reach the record";
  EXPECT_FALSE(state->dialog_open);
}

// The check job claims by the record's clock, not the system's: a fake clock far from the
// real one decides whether a check is due and is what "last_check" records.
TEST_F(WorkerTest, TheClaimTakesTheRecordsClock) {
  // A small fixed time, far from the system clock. If the job used the real time by mistake, the
  // first case would be due and the recorded values would not match.
  constexpr std::uint64_t kLast = 1'000'000;
  const struct {
    const char* name;
    std::uint64_t now;
    bool automatic;
    bool due;
  } cases[] = {
      {"automatic, a second short of a day", kLast + 86'399, true, false},
      {"automatic, a day later", kLast + 86'400, true, true},
      {"manual, a minute later", kLast + 60, false, true},
  };
  lo->server.set_response(kFeedPath, https_test_server::Response{.body = up_to_date_reply()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_prefs({true, kLast, std::nullopt});
    // The server is shared by all cases, so contact is judged by growth from this count.
    const std::size_t connections = lo->server.connections();
    UpdateStateConfig config;
    // The time is copied into the lambda, so the clock does not depend on the loop variable.
    config.clock = [now = c.now] { return now; };
    auto state = make_state(std::move(config));
    ASSERT_TRUE(start_check(state, c.automatic));
    ASSERT_TRUE(wait_for_update_job(*state, 30s));
    // A claim that is not due must leave the old time in both places checked below: the file and
    // the record in memory.
    const std::uint64_t recorded = c.due ? c.now : kLast;
    EXPECT_EQ(read_update_prefs(prefs_path)->last_check, recorded);
    EXPECT_EQ(lo->server.connections() > connections, c.due);
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->prefs.last_check, recorded);
    if (c.due) EXPECT_TRUE(std::holds_alternative<PhaseUpToDate>(state->phase));
    else EXPECT_TRUE(std::holds_alternative<PhaseIdle>(state->phase));
  }
}

// Runs the feed's answers through the whole job. The same available release opens the dialog for
// an automatic check but not for a manual one.
TEST_F(WorkerTest, CheckOutcomes) {
  const Download release = test::release_for(lo->settings, "1.3.0", "new bytes");
  struct Case {
    const char* name;
    https_test_server::Response response;
    bool automatic;
    int expect;  // 0 UpToDate, 1 Available, 2 Failed
    bool dialog;
  };
  const Case cases[] = {
      {"manual, up to date", https_test_server::Response{.body = up_to_date_reply()}, false, 0, false},
      {"manual, available", https_test_server::Response{.body = available_reply(release)}, false, 1, false},
      {"automatic, available opens the dialog", https_test_server::Response{.body = available_reply(release)}, true, 1,
       true},
      {"manual, 404", https_test_server::Response{.status = 404}, false, 2, false},
  };
  for (const auto& c : cases) {
    // A last check at 0 makes the automatic case due; the manual ones would run anyway.
    write_prefs({true, 0, "0.0.5-rc.1"});
    lo->server.set_response(kFeedPath, c.response);
    auto state = make_state();
    {
      std::lock_guard lock(state->mutex);
      state->phase = PhaseIdle{};
    }
    // Counted after the state is created, so that the increase can be put down to the job.
    const int before = repaints.load();
    ASSERT_TRUE(start_check(state, c.automatic)) << c.name;
    ASSERT_TRUE(wait_for_update_job(*state, 30s)) << c.name;
    EXPECT_GT(repaints.load(), before) << c.name;
    std::lock_guard lock(state->mutex);
    switch (c.expect) {
      case 0:
        EXPECT_TRUE(std::holds_alternative<PhaseUpToDate>(state->phase)) << c.name;
        EXPECT_EQ(state->prefs.pending, std::nullopt) << c.name << ": up to date clears a pending version";
        EXPECT_EQ(read_update_prefs(prefs_path)->pending, std::nullopt) << c.name;
        break;
      case 1:
        ASSERT_TRUE(std::holds_alternative<PhaseAvailable>(state->phase)) << c.name;
        // Compares the whole record, so each field the feed sent has to survive parsing.
        EXPECT_EQ(std::get<PhaseAvailable>(state->phase).release, release) << c.name;
        break;
      default:
        ASSERT_TRUE(std::holds_alternative<PhaseFailed>(state->phase)) << c.name;
        EXPECT_EQ(std::get<PhaseFailed>(state->phase).message, "The requested URL returned error: 404");
    }
    EXPECT_EQ(state->dialog_open, c.dialog) << c.name;
    // Holds for the 404 as well: the claim is recorded before the request and is not taken back
    // when the request fails.
    EXPECT_GE(read_update_prefs(prefs_path)->last_check, unix_now_seconds() - 60) << c.name << ": last_check moved";
  }
}

// The 40 KiB body goes out in ten pieces with 40 ms between them, about 400 ms in all, so that
// polling every 5 ms can catch intermediate phases.
TEST_F(WorkerTest, DownloadPublishesProgressThenReady) {
  const std::string body(40 * 1024, 'd');
  const Download release = test::release_for(lo->settings, "1.3.0", body);
  lo->server.set_response("/downloads/merrow/" + release.file_name,
                          https_test_server::Response{.body = body, .piece_bytes = 4096, .piece_pause = 40ms});
  std::vector<PhaseDownloading> seen;
  std::mutex seen_mutex;
  auto state = make_state();
  ASSERT_TRUE(start_download(state, release));
  // The short timeout doubles as the polling interval: the call returns false while the job is
  // still running. The state is locked inside the loop body alone, so the job can publish between
  // two looks.
  while (!wait_for_update_job(*state, 5ms)) {
    std::lock_guard lock(state->mutex);
    if (auto* d = std::get_if<PhaseDownloading>(&state->phase)) {
      std::lock_guard s(seen_mutex);
      seen.push_back(*d);
    }
  }
  ASSERT_FALSE(seen.empty());
  for (const auto& d : seen) EXPECT_EQ(d.total, body.size());
  // At least one sample must show received bytes; the total alone would be right even if progress
  // stood still.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const PhaseDownloading& d) { return d.downloaded > 0; }));
  {
    std::lock_guard lock(state->mutex);
    ASSERT_TRUE(std::holds_alternative<PhaseReady>(state->phase));
    const auto& ready = std::get<PhaseReady>(state->phase);
    EXPECT_EQ(ready.staged, cache / release.file_name);
    EXPECT_EQ(ready.error, std::nullopt);
  }
  // Already staged: Ready at once, one repaint (the outcome), no progress.
  const int before = repaints.load();
  ASSERT_TRUE(start_download(state, release));
  ASSERT_TRUE(wait_for_update_job(*state, 30s));
  EXPECT_EQ(repaints.load(), before + 1);
  EXPECT_TRUE(phase_is<PhaseReady>(*state));
}

// Takes three installs through their outcomes: no installed image known, success, and a failure
// after the new file is already in place. What matters each time is whether the pending version
// stays in the preferences, since the next start relies on it.
TEST_F(WorkerTest, InstallOutcomesAndPending) {
  const std::string next = appimage_bytes("version 1.3.0");
  Download release = test::release_for(lo->settings, "1.3.0", next);
  std::filesystem::create_directories(cache);
  const auto staged = cache / release.file_name;
  put(staged, next, 0600);
  const auto apps = dir / "apps";
  std::filesystem::create_directories(apps);
  const auto installed = apps / "merrow.AppImage";
  const auto appdir = dir / "root";
  std::filesystem::create_directories(appdir / "usr" / "bin");
  // Puts the old version back before locating it, so each install starts from 0.1.0 and the later
  // content checks cannot pass on the result of an earlier run.
  auto locate = [&] {
    put(installed, appimage_bytes("version 0.1.0"), 0755);
    return locate_appimage({installed.string(), appdir.string(), appdir / "usr" / "bin" / "merrow"});
  };

  // Not run from an AppImage: back to Ready with the text, pending cleared again.
  write_prefs({true, 5, std::nullopt});
  auto state = make_state();
  // Clears whatever was detected at creation, so the outcome does not depend on how the tests were
  // launched.
  state->appimage.reset();
  ASSERT_TRUE(start_install(state, release, staged));
  ASSERT_TRUE(wait_for_update_job(*state, 30s));
  {
    std::lock_guard lock(state->mutex);
    ASSERT_TRUE(std::holds_alternative<PhaseReady>(state->phase));
    EXPECT_EQ(std::get<PhaseReady>(state->phase).error, std::string(kRunAppImageText));
  }
  // Nothing was installed, so a pending entry left behind would make the next start report an
  // incomplete update.
  EXPECT_EQ(read_update_prefs(prefs_path)->pending, std::nullopt);

  // Success: Installed, pending stays for the next start to confirm.
  state->appimage = locate();
  ASSERT_TRUE(state->appimage);
  ASSERT_TRUE(start_install(state, release, staged));
  ASSERT_TRUE(wait_for_update_job(*state, 30s));
  EXPECT_TRUE(phase_is<PhaseInstalled>(*state));
  EXPECT_EQ(read_update_prefs(prefs_path)->pending, "1.3.0");
  EXPECT_EQ(slurp(installed), next);

  // The folder flush failing after the rename is still Installed, pending kept.
  write_prefs({true, 5, std::nullopt});
  std::vector<std::string> lines;
  // The sink writes into a local vector, so the previous one has to be restored before that vector
  // goes away, and after the job has finished so that its line is caught.
  auto previous = set_update_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  UpdateStateConfig failing;
  // Simulates an input/output error at the flush, by which time the new file has already been
  // renamed into place.
  failing.install.sync_folder = [](const std::filesystem::path&) -> std::expected<void, int> {
    return std::unexpected(EIO);
  };
  auto flaky = make_state(failing);
  flaky->appimage = locate();
  ASSERT_TRUE(start_install(flaky, release, staged));
  ASSERT_TRUE(wait_for_update_job(*flaky, 30s));
  set_update_log_sink(std::move(previous));
  EXPECT_TRUE(phase_is<PhaseInstalled>(*flaky));
  EXPECT_EQ(read_update_prefs(prefs_path)->pending, "1.3.0");
  // The failed flush is reported in the log once instead of changing the outcome.
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(slurp(installed), next);
}

TEST_F(WorkerTest, ThreadThatCannotStartFailsWithTheSystemsText) {
  UpdateStateConfig config;
  // Throws what std::thread throws when the system has no room for another thread. As no job runs,
  // the result can be checked without waiting.
  config.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  };
  auto state = make_state(config);
  auto r = start_check(state, false);
  ASSERT_FALSE(r);
  std::lock_guard lock(state->mutex);
  ASSERT_TRUE(std::holds_alternative<PhaseFailed>(state->phase));
  // The message is the system's text for EAGAIN alone, without anything added around it.
  EXPECT_EQ(std::get<PhaseFailed>(state->phase).message, "Resource temporarily unavailable");
}

// The response stops after 1000 of 8000 bytes, which keeps the download job alive while a second
// job is tried and the stop is requested.
TEST_F(WorkerTest, OneJobAtATimeAndExitStopsIt) {
  const std::string body(8000, 's');
  const Download release = test::release_for(lo->settings, "1.3.0", body);
  lo->server.set_response("/downloads/merrow/" + release.file_name,
                          https_test_server::Response{.body = body, .stall_after = 1000});
  auto state = make_state();
  ASSERT_TRUE(start_download(state, release));
  while (lo->server.requests().empty()) std::this_thread::sleep_for(5ms);
  // By now the server has seen the download's request, so the first job is certainly running.
  auto second = start_check(state, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, kJobRunningText);
  EXPECT_EQ(lo->server.requests().size(), 1u);
  // The checks that follow need the job to have ended, so stopping has to wait for it as well as
  // signal it. The partial file must be gone and nothing may stand under the final name.
  EXPECT_TRUE(stop_update_jobs(*state));
  EXPECT_EQ(temp_files(), 0u);
  EXPECT_FALSE(std::filesystem::exists(cache / release.file_name));
  std::lock_guard lock(state->mutex);
  ASSERT_TRUE(std::holds_alternative<PhaseFailed>(state->phase));
  EXPECT_EQ(std::get<PhaseFailed>(state->phase).message, kCancelledText);
}

// Creates three states in turn from different preferences. No job is started: the phase is settled
// by create_update_state itself.
TEST_F(WorkerTest, StartStateFromThePreferences) {
  // A pending update newer than the running version: Incomplete, dialog open.
  write_prefs({true, 5, "0.2.0"});
  // The running version is 0.1.0, so a pending 0.2.0 means that an install did not complete.
  auto incomplete = make_state();
  EXPECT_TRUE(phase_is<PhaseIncomplete>(*incomplete));
  EXPECT_TRUE(incomplete->dialog_open);
  // The running version reached it: cleared, and its staged installer discarded.
  std::filesystem::create_directories(cache);
  put(cache / "merrow-0.1.0-linux-x64.AppImage", "done");
  write_prefs({true, 5, "0.1.0"});
  // Here 0.1.0 is both pending and running, so the update counts as finished and its installer is
  // no longer needed.
  auto done = make_state();
  EXPECT_TRUE(phase_is<PhaseIdle>(*done));
  EXPECT_FALSE(done->dialog_open);
  EXPECT_FALSE(std::filesystem::exists(cache / "merrow-0.1.0-linux-x64.AppImage"));
  EXPECT_EQ(read_update_prefs(prefs_path)->pending, std::nullopt);
  // Unreadable preferences: Failed, automatic off.
  put(prefs_path, "{");
  auto failed = make_state();
  std::lock_guard lock(failed->mutex);
  EXPECT_TRUE(std::holds_alternative<PhaseFailed>(failed->phase));
  // With the settings unknown, no check should run without being asked for, although the default
  // record would allow it.
  EXPECT_FALSE(failed->prefs.automatic);
}

}  // namespace
}  // namespace update_core::update_state_test

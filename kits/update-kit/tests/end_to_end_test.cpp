// The whole flow from the window's frames against the loopback HTTPS server, with a
// temporary home and a synthetic AppImage layout: check, the dialog opening by itself,
// download with progress, installation, and the restart as the new version; a download
// that does not match its SHA-256 and a server that is gone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "loopback.hpp"
#include "update-core/update_error.hpp"
#include "update_fixture.hpp"

namespace update_kit {
namespace end_to_end_test {

namespace uc = update_core;
using namespace std::chrono_literals;

// The product in this path, in the reply below and in ControllerFrame's default are the same word;
// a change to one needs the others.
constexpr const char* kFeedPath = "/api/products/merrow/updates/latest";

// The explicit length 16 keeps the NUL bytes, where a plain C string would end at the first one.
// The literal is split because E and A are hex digits and would otherwise be read as part of the
// escape before them.
std::string appimage_bytes(const std::string& payload) {
  return std::string("\x7F" "ELF\x02\x01\x01\x00" "AI\x02\0\0\0\0\0", 16) + payload;
}

// Doubled braces are literal braces to fmt. The values go in unescaped, so a name or URL with a
// quote or backslash would break the JSON.
std::string available_reply(const uc::Download& d) {
  return fmt::format(
      R"({{"product":"merrow","currentVersion":"0.1.0","latestVersion":"{}","channel":"stable","updateAvailable":true,)"
      R"("download":{{"version":"{}","fileName":"{}","size":{},"sha256":"{}","url":"{}","platform":"linux-x64","arch":"x86_64","kind":"appimage"}}}})",
      d.version, d.version, d.file_name, d.size, d.sha256, d.url);
}

// A file that cannot be opened gives an empty string, so a comparison fails instead of throwing.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

template <class P>
bool in_phase(const uc::UpdatePhase& phase) {
  return std::holds_alternative<P>(phase);
}

// The test thread draws the frames while the update jobs run on their own threads, so shared state
// is read under the record's mutex and wakes are counted atomically. The home is declared first
// and therefore destroyed last: the redirected folders outlive the harness and the server.
class EndToEnd : public ::testing::Test {
 protected:
  // The certificates live in a scratch folder of the real cache, made before the temporary
  // home replaces it.
  static void SetUpTestSuite() { (void)uc::test::test_pki(); }
  void SetUp() override {
    lo = std::make_unique<uc::test::Loopback>();
    frame.setup.wake = [this] { wakes.fetch_add(1); };
    // The setup keeps its own copy of the settings, so they still hold the server's address after
    // the server is destroyed.
    frame.setup.base.settings = lo->settings;
  }
  // Frames until `done` holds (the window keeps drawing while the jobs run); false after 30 s.
  bool frames_until(const std::function<bool()>& done, const std::function<void()>& each = {}) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      h.frame(frame);
      ++frames;
      // `each` runs before `done`, so what it samples from this frame already counts in the
      // condition.
      if (each) each();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::shared_ptr<update_core::UpdateState> state() const {
    return update_state_of(const_cast<ui_harness::Harness&>(h).context());
  }
  // Returns a copy taken under the lock, so a caller can inspect it while a job moves the record
  // on.
  uc::UpdatePhase phase() const { return update_kit::test::phase_of(*state()); }
  bool dialog_open() const {
    std::lock_guard lock(state()->mutex);
    return state()->dialog_open;
  }
  // The ASSERT leaves only this helper, not the calling test, so callers first wait until the
  // label is drawn.
  void click(std::string_view label) {
    const auto* w = h.widget_labelled(label);
    ASSERT_NE(w, nullptr) << label;
    h.click_at(w->rect.center());
  }
  const ui_core::WidgetRecord* block(std::string_view key) const {
    return h.widget(update_dialog_block_id(kUpdateDialogId, key));
  }

  update_kit::test::TemporaryHome home;
  std::unique_ptr<uc::test::Loopback> lo;
  std::atomic<int> wakes{0};
  update_kit::test::ControllerFrame frame;
  ui_harness::Harness h;
  int frames = 0;
};

TEST_F(EndToEnd, CheckDownloadInstallAndRestart) {
  // The running AppImage, in a layout as the AppImage runtime makes it.
  const auto apps = home.root() / "apps";
  const auto installed = apps / "merrow.AppImage";
  const auto appdir = home.root() / "mount";
  std::filesystem::create_directories(apps);
  std::filesystem::create_directories(appdir / "usr" / "bin");
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // mode is changed.
  std::ofstream(installed, std::ios::binary) << appimage_bytes("version 0.1.0");
  ::chmod(installed.c_str(), 0755);

  // The body is 2,000,016 bytes. In pieces of 40,000 that makes 51 pieces, and 50 pauses of 25 ms
  // stretch the download to about 1.25 s, long enough to see progress and to close the dialog
  // midway.
  const std::string next = appimage_bytes(std::string(2'000'000, 'n'));
  const uc::Download release = uc::test::release_for(lo->settings, "1.3.0", next);
  lo->server.set_response(kFeedPath, https_test_server::Response{.body = available_reply(release)});
  lo->server.set_response("/downloads/merrow/" + release.file_name,
                          https_test_server::Response{.body = next, .piece_bytes = 40'000, .piece_pause = 25ms});

  // Automatic checks start switched off, so the first frame stays Idle and the layout can be put
  // in the record before any check begins.
  home.write_prefs({false, 0, std::nullopt});
  h.frame(frame);
  ASSERT_TRUE(in_phase<uc::PhaseIdle>(phase()));
  EXPECT_FALSE(dialog_open());
  {
    std::lock_guard lock(state()->mutex);
    // Installation acts on the AppImage named here, so the test gets its synthetic one replaced
    // and can compare the file afterwards.
    state()->appimage = uc::locate_appimage({installed.string(), appdir.string(), appdir / "usr" / "bin" / "merrow"});
    ASSERT_TRUE(state()->appimage);
  }
  // Automatic on, a day and more after the last check: the next frame checks.
  apply_dialog_actions(state(), std::vector<DialogAction>{SetAutomatic{true}}, uc::PhaseIdle{});
  h.frame(frame);
  EXPECT_TRUE(in_phase<uc::PhaseChecking>(phase()));
  ASSERT_TRUE(frames_until([&] { return in_phase<uc::PhaseAvailable>(phase()); }));
  EXPECT_TRUE(dialog_open()) << "an automatic check that finds a release opens the dialog";
  EXPECT_GE(wakes.load(), 1);
  // The phase changes on a job's thread before the dialog has drawn it, so the widgets are awaited
  // separately.
  ASSERT_TRUE(frames_until([&] { return block("uk-available") != nullptr && h.widget_labelled("Download update"); }));

  click("Download update");
  // A set, so a value that stays the same over several frames counts once.
  std::set<std::string> progress;
  // Stopping at the second distinct value leaves most of the download still to come. Ready also
  // ends the wait, so a download that is too fast fails at the count below and not by timeout.
  ASSERT_TRUE(frames_until([&] { return progress.size() >= 2 || in_phase<uc::PhaseReady>(phase()); },
                           [&] {
                             if (const auto* bar = block("uk-download-bar")) progress.insert(bar->value);
                           }));
  EXPECT_GE(progress.size(), 2u) << "download progress seen in at least two frames";
  // Closed while it downloads: the download goes on, and the dialog shows Ready when it
  // opens again (as the Help menu's row opens it).
  const bool closed_while_downloading = in_phase<uc::PhaseDownloading>(phase());
  h.key_tap(ui_core::Key::Escape);
  h.frame(frame);
  EXPECT_FALSE(dialog_open());
  ASSERT_TRUE(frames_until([&] { return in_phase<uc::PhaseReady>(phase()); }));
  EXPECT_FALSE(dialog_open()) << "a finished download does not open the dialog";
  EXPECT_TRUE(closed_while_downloading) << "the download ended before the dialog closed; the case was not exercised";
  {
    std::lock_guard lock(state()->mutex);
    state()->dialog_open = true;
  }
  update_kit::test::settle(h, frame, 30);  // the dialog's entrance
  ASSERT_TRUE(frames_until([&] { return block("uk-ready") != nullptr && h.widget_labelled("Install update"); }));
  const auto staged = home.cache_dir() / release.file_name;
  EXPECT_EQ(std::get<uc::PhaseReady>(phase()).staged, staged);

  click("Install update");
  ASSERT_TRUE(frames_until([&] { return in_phase<uc::PhaseInstalled>(phase()); }));
  ASSERT_TRUE(frames_until([&] { return block("uk-done-callout") != nullptr; }));
  // The new bytes must stand under the old path. The pending version and the staged file stay
  // behind for the next start, which settles both.
  EXPECT_EQ(slurp(installed), next);
  EXPECT_EQ(home.read_prefs().pending, "1.3.0");
  EXPECT_TRUE(std::filesystem::exists(staged));

  // The program starts again as the new version.
  ui_harness::Harness restarted;
  // The fresh harness has its own context and so its own update record; only the files on disk
  // carry over, as between two processes. The copied setup still points at the same server and
  // wake counter.
  update_kit::test::ControllerFrame as_130 = frame;
  as_130.version = "1.3.0";
  // With the feed failing, a check by the restarted program cannot offer the release again and
  // blur the result.
  lo->server.set_response(kFeedPath, https_test_server::Response{.status = 500});
  restarted.frame(as_130);
  const auto after = update_state_of(restarted.context());
  EXPECT_FALSE(std::holds_alternative<uc::PhaseIncomplete>(update_kit::test::phase_of(*after)));
  EXPECT_EQ(home.read_prefs().pending, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(staged)) << "the staged installer of the completed update is deleted";
  // Both records may still have a job running, and its wake touches this fixture, so both are
  // waited for before the members go.
  EXPECT_TRUE(uc::wait_for_update_job(*after, 30s));
  EXPECT_TRUE(uc::wait_for_update_job(*state(), 30s));
}

TEST_F(EndToEnd, AManualCheckLeavesTheDialogAsItWas) {
  const uc::Download release = uc::test::release_for(lo->settings, "1.3.0", "bytes");
  lo->server.set_response(kFeedPath, https_test_server::Response{.body = available_reply(release)});
  // Automatic is on but the last check is now, so none is due and the check that runs is the one
  // from CheckNow.
  home.write_prefs({true, uc::unix_now_seconds(), std::nullopt});
  h.frame(frame);
  apply_dialog_actions(state(), std::vector<DialogAction>{CheckNow{}}, uc::PhaseIdle{});
  ASSERT_TRUE(frames_until([&] { return in_phase<uc::PhaseAvailable>(phase()); }));
  EXPECT_FALSE(dialog_open());
  EXPECT_TRUE(uc::wait_for_update_job(*state(), 30s));
}

TEST_F(EndToEnd, ADownloadThatDoesNotMatchItsDigestFails) {
  const std::string body = appimage_bytes(std::string(50'000, 'w'));
  uc::Download release = uc::test::release_for(lo->settings, "1.3.0", body);
  // Only the digest is changed; the other fields stay as made for this body, so the mismatch is
  // the one reason to fail.
  release.sha256 = uc::test::sha256_hex_of("other bytes");
  lo->server.set_response(kFeedPath, https_test_server::Response{.body = available_reply(release)});
  lo->server.set_response("/downloads/merrow/" + release.file_name, https_test_server::Response{.body = body});
  // A last check at 0 is long overdue, so the first frame starts one without an action from the
  // test.
  home.write_prefs({true, 0, std::nullopt});
  ASSERT_TRUE(frames_until([&] { return in_phase<uc::PhaseAvailable>(phase()); }));
  ASSERT_TRUE(frames_until([&] { return h.widget_labelled("Download update") != nullptr; }));
  click("Download update");
  ASSERT_TRUE(frames_until([&] { return in_phase<uc::PhaseFailed>(phase()); }));
  EXPECT_EQ(std::get<uc::PhaseFailed>(phase()).message, uc::kShaMismatchText);
  ASSERT_TRUE(frames_until([&] { return block("uk-error-callout") != nullptr; }));
  // The literal is repeated on purpose beside the constant above: a changed wording shows up here.
  EXPECT_EQ(block("uk-error-callout")->value, "The update does not match the published SHA-256.");
  EXPECT_NE(h.widget_labelled("Check for updates"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home.cache_dir() / release.file_name));
}

TEST_F(EndToEnd, AServerThatIsGoneFailsWithTheClientsText) {
  lo.reset();  // the server stops; its port no longer answers
  home.write_prefs({true, 0, std::nullopt});
  h.frame(frame);
  {
    std::lock_guard lock(state()->mutex);
    // The first frame has made the record; the dialog is opened by hand so that the error callout
    // has somewhere to be drawn.
    state()->dialog_open = true;
  }
  ASSERT_TRUE(frames_until([&] { return in_phase<uc::PhaseFailed>(phase()); }));
  const std::string message = std::get<uc::PhaseFailed>(phase()).message;
  // Without its first letter the word matches both "Connect" and "connect".
  EXPECT_NE(message.find("onnect"), std::string::npos) << message;
  ASSERT_TRUE(frames_until([&] { return block("uk-error-callout") != nullptr; }));
  EXPECT_EQ(block("uk-error-callout")->value, message);
  EXPECT_NE(h.widget_labelled("Check for updates"), nullptr) << "the window still draws the dialog";
}

}  // namespace end_to_end_test
}  // namespace update_kit

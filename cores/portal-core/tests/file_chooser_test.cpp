/*
 * Runs file dialogs against a scripted fake portal on a private bus, then checks both what the
 * portal was sent and what the dialog made of the answer. Tests that use the portal start the bus
 * first, then the portal on its address, then the dialog, and read the recorded calls afterwards.
 * Buses that go silent or hang up stand in for a broken desktop. The last tests cover the helpers
 * beneath the dialog: building a request's object path and choosing the session bus address.
 */
#include "portal-core/file_chooser.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../src/request_path.hpp"
#include "test-bus/fake_file_chooser.hpp"
#include "portal-core/bus.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test-bus/test_bus.hpp"

namespace portal_core {
namespace {

constexpr const char* kUnavailable = "no file chooser is available on this desktop: ";

// In the cases below, response 0 comes with chosen files, 1 ends in an empty result and 2 is
// reported as a failure.
test_bus::FakeScript answer(std::uint32_t response, std::vector<std::string> uris = {}) {
  test_bus::FakeScript s;
  s.response = response;
  s.uris = std::move(uris);
  return s;
}
test_bus::FakeScript chosen(std::vector<std::string> uris) { return answer(0, std::move(uris)); }
test_bus::FakeScript silent() {
  test_bus::FakeScript s;
  s.silent = true;
  return s;
}
// Takes a finished script and only adds the flag, so the true answer still follows and the dialog
// must hold out for it.
test_bus::FakeScript after_decoy(test_bus::FakeScript s) {
  s.decoy = true;
  return s;
}
test_bus::FakeScript after_spoof(test_bus::FakeScript s) {
  s.spoof = true;
  return s;
}
test_bus::FakeScript on_handle(test_bus::FakeScript s, std::string handle) {
  s.handle = std::move(handle);
  return s;
}

// The proposed name is set for both modes on purpose: the open case can then show that it is left
// out of the call.
FileDialogRequest preset_request(FileDialogMode mode) {
  FileDialogRequest r;
  r.mode = mode;
  r.title = mode == FileDialogMode::Save ? "Save Preset" : "Load Preset";
  r.filters = {{"Tessarynth Preset", {"*.json"}}, {"All Files", {"*", "*.*"}}};
  r.proposed_name = "My Voice.typreset.json";
  r.parent_window = "x11:4a00007";
  return r;
}

// Holds the bus and the cancel flag for one or more runs. The flag is a member so that a test can
// set it before a run or from another thread during one.
struct Dialog {
  test_bus::PrivateBus bus;
  std::atomic<bool> cancel{false};

  // A dialog that never gets its answer is cancelled after a minute, so a lost answer
  // fails the test instead of hanging it (a cancelled dialog would look dismissed).
  std::expected<std::optional<std::filesystem::path>, PortalError> run(const FileDialogRequest& r) {
    std::atomic<bool> done{false};
    // Tells a cancel by the watchdog from one the test asked for; both would give the same empty
    // result.
    std::atomic<bool> fired{false};
    std::thread watchdog([&] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The loop also ends on the deadline, so the flag is read again to find out which of the two
      // happened.
      if (done.load(std::memory_order_acquire)) return;
      fired.store(true, std::memory_order_release);
      cancel.store(true, std::memory_order_release);
    });
    auto out = run_file_dialog(r, cancel, bus.address());
    // Must come before the join, or the watchdog would sleep out its full minute and report a lost
    // answer.
    done.store(true, std::memory_order_release);
    watchdog.join();
    EXPECT_FALSE(fired.load()) << "the dialog's answer was lost";
    // Clears a cancel from the test or the watchdog, so the same Dialog can run again.
    cancel.store(false, std::memory_order_release);
    return out;
  }
};

TEST(FileDialog, OpenAndSaveSendTitleFiltersAndOptions) {
  // What preset_request asks for, as the portal should record it: same order, each glob paired
  // with 0.
  const std::vector<test_bus::RecordedFilter> filters = {{"Tessarynth Preset", {{0, "*.json"}}},
                                                         {"All Files", {{0, "*"}, {0, "*.*"}}}};
  for (const FileDialogMode mode : {FileDialogMode::Open, FileDialogMode::Save}) {
    const bool save = mode == FileDialogMode::Save;
    SCOPED_TRACE(save ? "save" : "open");
    Dialog d;
    ASSERT_TRUE(d.bus.running());
    // Dismissed at once, since this test is about the recorded call and not the answer.
    test_bus::FakeFileChooser portal(d.bus.address(), answer(1));
    // Equal only if the run succeeded with no path; an error would not compare equal to nullopt.
    ASSERT_EQ(d.run(preset_request(mode)), std::nullopt);
    const auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(c.method, save ? "SaveFile" : "OpenFile");
    EXPECT_EQ(c.title, save ? "Save Preset" : "Load Preset");
    EXPECT_EQ(c.parent_window, "x11:4a00007");
    EXPECT_EQ(c.modal, true);
    // An open dialog sends the option as false, while a save dialog leaves it out altogether.
    EXPECT_EQ(c.multiple, save ? std::nullopt : std::optional(false));
    EXPECT_EQ(c.filters, filters);
    EXPECT_EQ(c.current_filter, filters[0]);
    // The proposed name is a save dialog's only.
    EXPECT_EQ(c.current_name, save ? std::optional<std::string>("My Voice.typreset.json") : std::nullopt);
    ASSERT_TRUE(c.handle_token.has_value());
    EXPECT_FALSE(c.handle_token->empty());
    // The token becomes the last element of the request's object path, where D-Bus allows only
    // these characters.
    EXPECT_EQ(c.handle_token->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
              std::string::npos);
  }
}

// Two runs on one bus must not share a token, since the token is what sets their request paths
// apart.
TEST(FileDialog, WithoutFiltersNoneAreSentAndTokensDiffer) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  test_bus::FakeFileChooser portal(d.bus.address(), answer(1));
  FileDialogRequest r;
  r.title = "Open";
  ASSERT_TRUE(d.run(r).has_value());
  ASSERT_TRUE(d.run(r).has_value());
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Vectors compare element by element, so this pins the order of the options and shows that no
  // others, filters among them, were sent.
  EXPECT_EQ(calls[0].option_names, (std::vector<std::string>{"handle_token", "modal", "multiple"}));
  EXPECT_EQ(calls[0].parent_window, "");
  EXPECT_NE(calls[0].handle_token, calls[1].handle_token);
}

TEST(FileDialog, AFolderChoiceAsksForADirectoryOnOpenOnly) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  test_bus::FakeFileChooser portal(d.bus.address(), answer(1));
  FileDialogRequest r;
  r.title = "Choose Folder";
  r.directory = true;
  ASSERT_TRUE(d.run(r).has_value());
  r.mode = FileDialogMode::Save;  // a save dialog has no folder mode: the flag is not sent
  ASSERT_TRUE(d.run(r).has_value());
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].option_names, (std::vector<std::string>{"handle_token", "modal", "multiple", "directory"}));
  EXPECT_EQ(calls[0].directory, true);
  EXPECT_EQ(calls[1].directory, std::nullopt);
}

// One scripted answer and its outcome. If error is set, the run must fail with that text;
// otherwise path is compared, and an empty path means the dialog was dismissed.
struct AnswerCase {
  const char* what;
  test_bus::FakeScript script;
  std::optional<std::filesystem::path> path;  // when answered with a path or nothing
  const char* error = nullptr;                // when refused
};

TEST(FileDialog, AnswersBecomePathsNothingOrErrors) {
  const char* bad_escape = "the file chooser returned an address with a bad percent escape";
  const AnswerCase cases[] = {
      {"chosen, percent-encoded", chosen({"file:///tmp/My%20Voice.typreset.json"}), "/tmp/My Voice.typreset.json"},
      {"localhost", chosen({"file://localhost/home/a/b%C3%A4.json"}), "/home/a/b\xC3\xA4.json"},
      {"dismissed", answer(1), std::nullopt},
      {"dismissed with stale results", answer(1, {"file:///tmp/x"}), std::nullopt},
      {"failed", answer(2), std::nullopt, "the file chooser failed (response 2)"},
      {"chosen without a file", chosen({}), std::nullopt, "the file chooser returned no file"},
      {"two files", chosen({"file:///a", "file:///b"}), std::nullopt, "the file chooser returned more than one file"},
      {"not a file", chosen({"https://example.com/x.json"}), std::nullopt,
       "the file chooser returned something other than a file:// address"},
      {"remote host", chosen({"file://studio/tmp/x.json"}), std::nullopt,
       "the file chooser returned a file on another computer"},
      {"relative", chosen({"file:tmp/x.json"}), std::nullopt,
       "the file chooser returned something other than a file:// address"},
      {"bad escape", chosen({"file:///tmp/%zz.json"}), std::nullopt, bad_escape},
      {"NUL escape", chosen({"file:///tmp/a%00.json"}), std::nullopt,
       "the file chooser returned an address with a NUL byte"},
      {"answer on another request first", after_decoy(chosen({"file:///tmp/mine.json"})), "/tmp/mine.json"},
      {"another peer's answer on the request's path first", after_spoof(chosen({"file:///tmp/mine.json"})),
       "/tmp/mine.json"},
      {"handle other than the token's",
       on_handle(chosen({"file:///tmp/old.json"}), "/org/freedesktop/portal/desktop/request/1_1/t"),
       "/tmp/old.json"},
  };
  // Each case gets its own bus and portal, so no call or answer carries over from the one before.
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Dialog d;
    ASSERT_TRUE(d.bus.running());
    test_bus::FakeFileChooser portal(d.bus.address(), c.script);
    const auto got = d.run(preset_request(FileDialogMode::Open));
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, c.error);
      EXPECT_FALSE(got.error().unavailable);  // a portal that answered: no other dialog is tried
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      // Both sides are optional: an empty expected path matches only a dismissed dialog, not an
      // empty file name.
      EXPECT_EQ(*got, c.path);
    }
    // An answered request is not closed by the dialog, whether its answer was accepted or refused.
    EXPECT_TRUE(portal.closed().empty());
  }
}

TEST(FileDialog, NoPortalOrNoBusIsAnError) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  // The bus runs but no fake portal was started on it, so nobody is there to take the call.
  const auto no_portal = d.run(preset_request(FileDialogMode::Open));
  ASSERT_FALSE(no_portal.has_value());
  EXPECT_TRUE(no_portal.error().text.starts_with(kUnavailable)) << no_portal.error().text;
  EXPECT_TRUE(no_portal.error().unavailable);
  // Longer than the prefix alone, so the text must go on to give some reason.
  EXPECT_GT(no_portal.error().text.size(), std::string_view(kUnavailable).size());

  // Called directly and not through Dialog, whose run would use its own working bus.
  std::atomic<bool> cancel{false};
  const auto no_bus = run_file_dialog(preset_request(FileDialogMode::Save), cancel, "unix:path=/nonexistent/bus");
  ASSERT_FALSE(no_bus.has_value());
  EXPECT_TRUE(no_bus.error().text.starts_with(kUnavailable)) << no_bus.error().text;
  EXPECT_TRUE(no_bus.error().unavailable);
}

TEST(FileDialog, CancelClosesTheOpenRequest) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  test_bus::FakeFileChooser portal(d.bus.address(), silent());
  // Waits until the portal has recorded the call. A cancel before that point would end the dialog
  // with no request to close, which is a different case.
  std::thread canceller([&] {
    while (portal.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // well into the wait for the answer
    d.cancel.store(true, std::memory_order_release);
  });
  const auto got = d.run(preset_request(FileDialogMode::Save));
  canceller.join();
  ASSERT_TRUE(got.has_value()) << got.error().text;
  // Cancelling is no error: the caller gets the same empty result as for a dismissed dialog.
  EXPECT_EQ(*got, std::nullopt);
  // The portal learns of the close over the bus, possibly after the dialog has returned, so the
  // test waits for it before comparing paths.
  ASSERT_TRUE(portal.wait_for_close(std::chrono::seconds(60)));
  EXPECT_EQ(portal.closed(), std::vector<std::string>{portal.last_request_path()});
}

TEST(FileDialog, CancelledBeforehandOrUnsendableTextsAskNothing) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  // Scripted to choose a file, so an empty result below can't have come from the portal.
  test_bus::FakeFileChooser portal(d.bus.address(), chosen({"file:///tmp/x.json"}));
  d.cancel.store(true);
  EXPECT_EQ(d.run(preset_request(FileDialogMode::Open)), std::nullopt);
  d.cancel.store(false);

  // libdbus would abort the process on a string that is not UTF-8.
  FileDialogRequest bad = preset_request(FileDialogMode::Save);
  // The byte 0xff occurs nowhere in valid UTF-8.
  bad.proposed_name = "take\xff.json";
  const auto got = d.run(bad);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "the file dialog's texts are not valid UTF-8");
  bad = preset_request(FileDialogMode::Open);
  // The explicit length of 3 keeps the NUL; built from the literal alone, the string would end
  // after "a". A D-Bus string can't carry a NUL byte.
  bad.filters[1].globs.push_back(std::string("a\0b", 3));
  EXPECT_FALSE(d.run(bad).has_value());
  // Covers all three runs above: the cancelled one and both with unsendable texts.
  EXPECT_TRUE(portal.calls().empty());
}

TEST(FileDialog, CancelWhileTheBusIsSilentEndsTheDialog) {
  // A frozen bus daemon: it takes the connection and never answers the handshake.
  test_bus::SilentBus bus;
  ASSERT_FALSE(bus.address().empty());
  std::atomic<bool> cancel{false};
  // Set once the dialog is back, which releases the canceller from its wait. The flag after it
  // records that the wait ran out instead.
  std::atomic<bool> returned{false};
  std::atomic<bool> cut_off{false};
  std::thread canceller([&] {
    bus.wait_for_greeting(std::chrono::seconds(60));  // the dialog is in the handshake
    cancel.store(true, std::memory_order_release);
    // A dialog deaf to the flag is cut off by the bus going away, so the test fails instead
    // of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!returned.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned.load(std::memory_order_acquire)) cut_off.store(true, std::memory_order_release);
    // Reached on both ways out of the loop; if the dialog is still stuck, this is what lets it
    // return.
    bus.hang_up();
  });
  const auto got = run_file_dialog(preset_request(FileDialogMode::Open), cancel, bus.address());
  // Has to precede the join: otherwise the canceller would wait out its minute and wrongly record
  // a cut-off.
  returned.store(true, std::memory_order_release);
  canceller.join();
  EXPECT_FALSE(cut_off.load()) << "the dialog did not see the cancel flag";
  // One connection means the dialog did not try the bus again after the cancel.
  EXPECT_EQ(bus.accepted(), 1u);
  // Cancelled, not given up on after libdbus's own timeout.
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, std::nullopt);
}

TEST(FileDialog, ABusThatHangsUpIsAnError) {
  test_bus::SilentBus bus;
  // Stays false throughout, so the result can come only from the bus hanging up. Compare the
  // cancelled case, which gives an empty value and not an error.
  std::atomic<bool> cancel{false};
  std::thread hang_up([&] {
    bus.wait_for_connection(std::chrono::seconds(60));
    bus.hang_up();
  });
  const auto got = run_file_dialog(preset_request(FileDialogMode::Open), cancel, bus.address());
  hang_up.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text.starts_with(kUnavailable)) << got.error().text;
}

TEST(RequestPath, EveryNameByteOutsideTheObjectPathAlphabetBecomesAnUnderscore) {
  // The leading colon is dropped, not replaced. In the last case the two bytes of the accented
  // letter and the slash each become an underscore, so x and y end up three underscores apart.
  const std::pair<const char*, const char*> cases[] = {
      {":1.42", "/org/freedesktop/portal/desktop/request/1_42/tok_1"},
      {":a-b.c_D9", "/org/freedesktop/portal/desktop/request/a_b_c_D9/tok_1"},
      {":x\xc3\xa9/y", "/org/freedesktop/portal/desktop/request/x___y/tok_1"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(detail::request_path(name, "tok_1"), std::optional<std::string>(path));
  }
  // Nothing left of the name: "//" is no object path, and libdbus would abort on it.
  EXPECT_EQ(detail::request_path(":", "tok_1"), std::nullopt);
  EXPECT_EQ(detail::request_path("", "tok_1"), std::nullopt);
}

// Sets an environment variable for one scope.
struct ScopedEnv {
  std::string name;
  // Empty if the variable was not set at all, which is not the same as set to an empty string; the
  // destructor keeps the two apart.
  std::optional<std::string> old;
  ScopedEnv(const char* n, const std::optional<std::string>& value) : name(n) {
    // Copied before the change below, because the pointer from getenv may not outlive a setenv or
    // unsetenv.
    if (const char* v = std::getenv(n)) old = v;
    if (value) {
      ::setenv(n, value->c_str(), 1);
    } else {
      ::unsetenv(n);
    }
  }
  // Puts back the value found at construction, or removes the variable if there was none, so later
  // tests see the environment unchanged.
  ~ScopedEnv() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

TEST(SessionBus, OnlyUnixAddressesAreUsedElseThePerUserSocket) {
  // Two runtime directories, of which only the first gets a socket named "bus". Each case picks
  // one of them through XDG_RUNTIME_DIR.
  scratch_dir::ScratchDir with_socket("portal-core-run");
  scratch_dir::ScratchDir without_socket("portal-core-run");
  const std::string socket_path = (with_socket.path() / "bus").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that at least one zero byte of the cleared address remains after the path as
  // its terminator.
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
  // Binding creates the socket file. Nothing listens on it, as the test only compares addresses
  // and does not connect.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const std::string fallback = "unix:path=" + socket_path;

  struct Case {
    // Unset and empty are separate cases, though both lead to the per-user socket when there is
    // one.
    std::optional<std::string> env;
    bool runtime_socket;
    std::optional<std::string> want;  // "fallback" = the per-user socket
  };
  // An address list is filtered entry by entry: of "autolaunch:", "unix:path=/a" and a unixexec
  // entry only the middle one is left. The unixexec cases also show that starting with "unix" is
  // not enough. When no entry is left, the per-user socket is used, or nothing if the directory
  // has none.
  const Case cases[] = {
      {"unix:path=/run/user/1/bus", true, "unix:path=/run/user/1/bus"},
      {"unix:abstract=/tmp/x,guid=1;unix:path=/a", false, "unix:abstract=/tmp/x,guid=1;unix:path=/a"},
      {"autolaunch:;unix:path=/a;unixexec:path=/bin/sh", false, "unix:path=/a"},
      {"autolaunch:", true, "fallback"},
      {"unixexec:path=/bin/sh,argv0=sh", true, "fallback"},
      {"tcp:host=example.com,port=1", true, "fallback"},
      {"autolaunch:", false, std::nullopt},
      {"", true, "fallback"},
      {std::nullopt, true, "fallback"},
      {std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)") + (c.runtime_socket ? " with socket" : " without socket"));
    // Both variables are restored at the end of each round, so the cases don't depend on their
    // order.
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.env);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (c.runtime_socket ? with_socket : without_socket).path().string());
    // The scratch path is known only at run time, so the table holds a marker that is swapped for
    // the real address here.
    const auto want = c.want == "fallback" ? std::optional(fallback) : c.want;
    EXPECT_EQ(session_bus_address(), want);
  }
  ::close(fd);

  // An address given outright goes through the same filter.
  std::atomic<bool> cancel{false};
  // There is no fallback on this way in: an address with no unix: entry is an error, whatever the
  // environment says.
  const auto opened = open_private_bus("autolaunch:", &cancel);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "only unix: bus addresses are used");
}

}  // namespace
}  // namespace portal_core

#include "portal-core/file_chooser.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_file_chooser.hpp"
#include "realtime_priority_test_bus.hpp"

namespace portal_core {
namespace {

using testing::FakeFileChooser;
using testing::FakeScript;
using testing::RecordedFilter;

constexpr const char* kUnavailable = "no file chooser is available on this desktop: ";

FakeScript answer(std::uint32_t response, std::vector<std::string> uris = {}) {
  FakeScript s;
  s.response = response;
  s.uris = std::move(uris);
  return s;
}
FakeScript chosen(std::vector<std::string> uris) { return answer(0, std::move(uris)); }
FakeScript silent() {
  FakeScript s;
  s.silent = true;
  return s;
}
FakeScript after_decoy(FakeScript s) {
  s.decoy = true;
  return s;
}
FakeScript on_handle(FakeScript s, std::string handle) {
  s.handle = std::move(handle);
  return s;
}

FileDialogRequest preset_request(FileDialogMode mode) {
  FileDialogRequest r;
  r.mode = mode;
  r.title = mode == FileDialogMode::Save ? "Save Preset" : "Load Preset";
  r.filters = {{"Tessarynth Preset", {"*.json"}}, {"All Files", {"*", "*.*"}}};
  r.proposed_name = "My Voice.typreset.json";
  r.parent_window = "x11:4a00007";
  return r;
}

struct Dialog {
  audio_device_core::testing::PrivateBus bus;
  std::atomic<bool> cancel{false};

  // A dialog that never gets its answer is cancelled after ten seconds, so a lost answer
  // fails the test instead of hanging it.
  std::expected<std::optional<std::filesystem::path>, PortalError> run(const FileDialogRequest& r) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 1000 && !done.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      cancel.store(true, std::memory_order_release);
    });
    auto out = run_file_dialog(r, cancel, bus.address());
    done.store(true, std::memory_order_release);
    watchdog.join();
    cancel.store(false, std::memory_order_release);
    return out;
  }
};

TEST(FileDialog, OpenAndSaveSendTitleFiltersAndOptions) {
  const std::vector<RecordedFilter> filters = {{"Tessarynth Preset", {{0, "*.json"}}},
                                               {"All Files", {{0, "*"}, {0, "*.*"}}}};
  for (const FileDialogMode mode : {FileDialogMode::Open, FileDialogMode::Save}) {
    const bool save = mode == FileDialogMode::Save;
    SCOPED_TRACE(save ? "save" : "open");
    Dialog d;
    ASSERT_TRUE(d.bus.running());
    FakeFileChooser portal(d.bus.address(), answer(1));
    ASSERT_EQ(d.run(preset_request(mode)), std::nullopt);
    const auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(c.method, save ? "SaveFile" : "OpenFile");
    EXPECT_EQ(c.title, save ? "Save Preset" : "Load Preset");
    EXPECT_EQ(c.parent_window, "x11:4a00007");
    EXPECT_EQ(c.modal, true);
    EXPECT_EQ(c.multiple, save ? std::nullopt : std::optional(false));
    EXPECT_EQ(c.filters, filters);
    EXPECT_EQ(c.current_filter, filters[0]);
    // The proposed name is a save dialog's only.
    EXPECT_EQ(c.current_name, save ? std::optional<std::string>("My Voice.typreset.json") : std::nullopt);
    ASSERT_TRUE(c.handle_token.has_value());
    EXPECT_FALSE(c.handle_token->empty());
    EXPECT_EQ(c.handle_token->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
              std::string::npos);
  }
}

TEST(FileDialog, WithoutFiltersNoneAreSentAndTokensDiffer) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  FakeFileChooser portal(d.bus.address(), answer(1));
  FileDialogRequest r;
  r.title = "Open";
  ASSERT_TRUE(d.run(r).has_value());
  ASSERT_TRUE(d.run(r).has_value());
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].option_names, (std::vector<std::string>{"handle_token", "modal", "multiple"}));
  EXPECT_EQ(calls[0].parent_window, "");
  EXPECT_NE(calls[0].handle_token, calls[1].handle_token);
}

struct AnswerCase {
  const char* what;
  FakeScript script;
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
      {"handle other than the token's",
       on_handle(chosen({"file:///tmp/old.json"}), "/org/freedesktop/portal/desktop/request/1_1/t"),
       "/tmp/old.json"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Dialog d;
    ASSERT_TRUE(d.bus.running());
    FakeFileChooser portal(d.bus.address(), c.script);
    const auto got = d.run(preset_request(FileDialogMode::Open));
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, c.path);
    }
    EXPECT_TRUE(portal.closed().empty());
  }
}

TEST(FileDialog, NoPortalOrNoBusIsAnError) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  const auto no_portal = d.run(preset_request(FileDialogMode::Open));
  ASSERT_FALSE(no_portal.has_value());
  EXPECT_TRUE(no_portal.error().text.starts_with(kUnavailable)) << no_portal.error().text;
  EXPECT_GT(no_portal.error().text.size(), std::string_view(kUnavailable).size());

  std::atomic<bool> cancel{false};
  const auto no_bus = run_file_dialog(preset_request(FileDialogMode::Save), cancel, "unix:path=/nonexistent/bus");
  ASSERT_FALSE(no_bus.has_value());
  EXPECT_TRUE(no_bus.error().text.starts_with(kUnavailable)) << no_bus.error().text;
}

TEST(FileDialog, CancelClosesTheOpenRequest) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  FakeFileChooser portal(d.bus.address(), silent());
  std::thread canceller([&] {
    while (portal.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // well into the wait for the answer
    d.cancel.store(true, std::memory_order_release);
  });
  const auto got = d.run(preset_request(FileDialogMode::Save));
  canceller.join();
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, std::nullopt);
  ASSERT_TRUE(portal.wait_for_close(std::chrono::seconds(5)));
  EXPECT_EQ(portal.closed(), std::vector<std::string>{portal.last_request_path()});
}

TEST(FileDialog, CancelledBeforehandOrUnsendableTextsAskNothing) {
  Dialog d;
  ASSERT_TRUE(d.bus.running());
  FakeFileChooser portal(d.bus.address(), chosen({"file:///tmp/x.json"}));
  d.cancel.store(true);
  EXPECT_EQ(d.run(preset_request(FileDialogMode::Open)), std::nullopt);
  d.cancel.store(false);

  // libdbus would abort the process on a string that is not UTF-8.
  FileDialogRequest bad = preset_request(FileDialogMode::Save);
  bad.proposed_name = "take\xff.json";
  const auto got = d.run(bad);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "the file dialog's texts are not valid UTF-8");
  bad = preset_request(FileDialogMode::Open);
  bad.filters[1].globs.push_back(std::string("a\0b", 3));
  EXPECT_FALSE(d.run(bad).has_value());
  EXPECT_TRUE(portal.calls().empty());
}

}  // namespace
}  // namespace portal_core

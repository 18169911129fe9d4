/*
 * Checks how file dialog requests are built and how a dialog's answer becomes a path, an empty
 * optional for a cancel, or an error text. The dialog object runs against a private message bus
 * that either carries a scripted file chooser or has none, in which case a shell script named
 * zenity, found through PATH, takes over. Tables of inputs exercise the pure helpers directly, and
 * a scripted backend stands behind the save wrapper. Buses, choosers and scratch folders are local
 * to their test; PATH belongs to the whole process and is changed only through a guard object.
 */
#include "merrow-app/file_dialogs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <fstream>
#include <sstream>

#include "scratch-dir/scratch_dir.hpp"
#include "test-bus/fake_file_chooser.hpp"
#include "test-bus/test_bus.hpp"

namespace merrow {
namespace {

// This is the text form x11_parent() gives for window 0x4a00007, so the recorded parent can be
// compared with it directly.
constexpr const char* kParent = "x11:4a00007";
// Expected as the last filter of the open dialogs only; the save cases list just the format being
// written.
const test_bus::RecordedFilter kAllFiles{"All Files", {{0U, "*"}}};

// Only the URI is set. The fields left at their defaults stand for a successful answer, in
// contrast to the response of 1 used for a dismissed dialog.
test_bus::FakeScript chosen(std::string uri) {
  test_bus::FakeScript s;
  s.uris = {std::move(uri)};
  return s;
}

// Pattern order is kept, and it matters: the tests compare whole filter lists with ==, so "*.wav"
// before "*.WAV" is part of the expectation.
test_bus::RecordedFilter globs(std::string name, std::vector<std::string> patterns) {
  test_bus::RecordedFilter f{std::move(name), {}};
  for (auto& p : patterns) f.globs.emplace_back(0U, std::move(p));
  return f;
}

// Sets PATH for one test and puts it back.
struct PathOverride {
  std::string old;
  // The value is copied into a string before the body runs, because setenv may invalidate the
  // pointer that getenv returned.
  explicit PathOverride(const std::string& path) : old(getenv("PATH") != nullptr ? getenv("PATH") : "") {
    // The final 1 lets setenv replace an existing PATH; with 0 the call would leave it unchanged.
    setenv("PATH", path.c_str(), 1);
  }
  // As a destructor this also runs when an ASSERT leaves the test early, so a failure does not
  // leak the altered PATH into later tests.
  ~PathOverride() { setenv("PATH", old.c_str(), 1); }
};

TEST(FileDialogs, EachDialogAsksThePortalWithItsTitleFiltersNameAndParent) {
  const struct {
    const char* what;
    portal_core::FileDialogRequest request;
    const char* method;
    // Unset for open dialogs: the recorded call must then carry no proposed name, which is not the
    // same as an empty one.
    std::optional<std::string> name;
    std::vector<test_bus::RecordedFilter> filters;
  } cases[] = {
      {"open audio", open_dialog_request(OpenDialogKind::Audio, "Open Vocal Audio", kParent), "OpenFile", std::nullopt,
       {globs("Audio", {"*.wav", "*.WAV", "*.flac", "*.FLAC", "*.mp3", "*.MP3", "*.aiff", "*.AIFF", "*.aif", "*.AIF",
                        "*.ogg", "*.OGG"}),
        kAllFiles}},
      {"open MIDI", open_dialog_request(OpenDialogKind::Midi, "Open MIDI Guide", kParent), "OpenFile", std::nullopt,
       {globs("MIDI", {"*.mid", "*.MID", "*.midi", "*.MIDI"}), kAllFiles}},
      {"open project", open_dialog_request(OpenDialogKind::Project, "Open Project", kParent), "OpenFile",
       std::nullopt, {globs("Merrow Project", {"*.merrow", "*.MERROW"}), kAllFiles}},
      {"save project", save_project_request("Untitled Vocal", "Save Project", kParent), "SaveFile",
       "Untitled Vocal.merrow", {globs("Merrow Project", {"*.merrow", "*.MERROW"})}},
      // The stem is made one file-name component before it is proposed.
      {"save project named with a folder", save_project_request("../a/b", "Save Project", kParent), "SaveFile",
       "_a_b.merrow", {globs("Merrow Project", {"*.merrow", "*.MERROW"})}},
      {"export WAV", save_audio_request("Take", 1, "Export Audio", kParent), "SaveFile", "Take.wav",
       {globs("WAV Audio", {"*.wav", "*.WAV"})}},
      {"export FLAC", save_audio_request("Take", 4, "Export Audio", kParent), "SaveFile", "Take.flac",
       {globs("FLAC Audio", {"*.flac", "*.FLAC"})}},
      {"export MIDI", save_midi_request("Take", "Export MIDI", kParent), "SaveFile", "Take.mid",
       {globs("Standard MIDI", {"*.mid", "*.MID"})}},
      {"export with an empty name", save_midi_request("", "Export MIDI", kParent), "SaveFile", "Untitled.mid",
       {globs("Standard MIDI", {"*.mid", "*.MID"})}},
  };
  test_bus::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new chooser per case means its call log holds this case's request alone, which the size
    // check below relies on. The bus is shared by all cases.
    test_bus::FakeFileChooser portal(bus.address(), chosen("file:///tmp/My%20Take.wav"));
    // The callback is asked while the dialog is open; returning true means the window is still
    // there, so waiting goes on.
    auto dialogs = native_file_dialogs({bus.address(), [] { return true; }, "zenity"});
    const auto answer = dialogs->run(c.request);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The file URI is turned into a local path and %20 into a space. The save cases get this .wav
    // back too, whatever their format: run() adds no extension, that is left to run_save_dialog().
    EXPECT_EQ(*answer, std::filesystem::path("/tmp/My Take.wav"));
    const auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].method, c.method);
    EXPECT_EQ(calls[0].title, c.request.title);
    EXPECT_EQ(calls[0].parent_window, kParent);
    EXPECT_EQ(calls[0].current_name, c.name);
    ASSERT_TRUE(calls[0].filters.has_value());
    EXPECT_EQ(*calls[0].filters, c.filters);
  }
}

TEST(FileDialogs, TheStemsFolderIsAskedAsAFolderWithoutFilters) {
  test_bus::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  test_bus::FakeFileChooser portal(bus.address(), chosen("file:///tmp/Stems"));
  auto dialogs = native_file_dialogs({bus.address(), [] { return true; }, "zenity"});
  const auto request = folder_request("Choose Export Folder", kParent);
  const auto answer = dialogs->run(request);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, std::filesystem::path("/tmp/Stems"));
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].method, "OpenFile");
  EXPECT_EQ(calls[0].directory, true);
  EXPECT_EQ(calls[0].parent_window, kParent);
  // The filters must be absent from the call, not sent as an empty list.
  EXPECT_FALSE(calls[0].filters.has_value());
  // The same request is also turned into a zenity command line, without starting it. The parent
  // window has no argument there.
  EXPECT_EQ(zenity_arguments(request),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Choose Export Folder", "--directory"}));
}

// Two ways to end without a file, a dismissal and a vanished window, must look alike: the outer
// result holds a value, and the optional inside it is empty.
TEST(FileDialogs, CancelledOrClosedWindowGivesNothing) {
  test_bus::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  {
    test_bus::FakeScript dismissed;
    // In the portal's protocol a response of 1 means that the user cancelled.
    dismissed.response = 1;
    test_bus::FakeFileChooser portal(bus.address(), dismissed);
    // An empty callback is allowed here: the dialog then runs without a window to keep alive.
    auto dialogs = native_file_dialogs({bus.address(), {}, "zenity"});
    const auto answer = dialogs->run(open_dialog_request(OpenDialogKind::Audio, "Open", kParent));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->has_value());
  }
  {
    // The user never answers; the window keeps being pumped and then goes away.
    test_bus::FakeScript silent;
    silent.silent = true;
    test_bus::FakeFileChooser portal(bus.address(), silent);
    int frames = 0;
    // Calls one to nine return true and the tenth returns false, which is the moment the window
    // counts as closed.
    auto dialogs = native_file_dialogs({bus.address(), [&] { return ++frames < 10; }, "zenity"});
    const auto answer = dialogs->run(open_dialog_request(OpenDialogKind::Project, "Open", kParent));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->has_value());
    EXPECT_GE(frames, 10);
    // Giving up must also close the request at the portal, or its dialog would stay on screen. The
    // close travels over the bus, so the test allows it some time to arrive.
    EXPECT_TRUE(portal.wait_for_close(std::chrono::seconds(5)));
  }
}

// A stand-in zenity: logs its arguments one per line, prints `answer`, exits with `code`.
std::filesystem::path fake_zenity(const std::filesystem::path& folder, const std::string& answer, int code) {
  const auto script = folder / "zenity";
  // "$@" in quotes keeps an argument with spaces on one line of the log. printf '%s' adds no
  // newline, so a caller who wants one puts it in the answer, and the answer must not contain a
  // single quote.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (folder / "args").string()
                        << "\"\nprintf '%s' '" << answer << "'\nexit " << code << "\n";
  // A file made by ofstream is not executable. The temporary stream has already closed at the end
  // of its statement, so the script is complete by now.
  chmod(script.c_str(), 0755);
  return script;
}

std::vector<std::string> logged_args(const std::filesystem::path& folder) {
  std::ifstream in(folder / "args");
  // The script's "$@" leaves out the program name; it is put back so that the result can be
  // compared with zenity_arguments().
  std::vector<std::string> out{"zenity"};
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(FileDialogs, ZenityServesWhenNoPortalAnswers) {
  test_bus::PrivateBus bus;  // a bus without a file chooser on it
  ASSERT_TRUE(bus.running());
  scratch_dir::ScratchDir dir("merrow-zenity");
  // The scratch folder comes first, so the lookup finds the script before any installed zenity.
  // Being declared after the folder, the guard restores PATH before the folder object is
  // destroyed.
  const PathOverride path(dir.path().string() + ":/usr/bin:/bin");
  const auto request = save_audio_request("Lead", 1, "Export Audio", kParent);
  {
    fake_zenity(dir.path(), "/home/me/Lead final.wav\n", 0);
    auto dialogs = native_file_dialogs({bus.address(), {}, "zenity"});
    const auto answer = dialogs->run(request);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, std::filesystem::path("/home/me/Lead final.wav"));
    // This ties the arguments really passed to the pure function, and the next check pins that
    // function to literal text.
    EXPECT_EQ(logged_args(dir.path()), zenity_arguments(request));
    EXPECT_EQ(zenity_arguments(request),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Export Audio", "--save",
                                        "--confirm-overwrite", "--filename=Lead.wav",
                                        "--file-filter=WAV Audio | *.wav *.WAV"}));
  }
  {
    // Exit code 1 without output is zenity's cancel; the script from the block above is
    // overwritten.
    fake_zenity(dir.path(), "", 1);
    auto dialogs = native_file_dialogs({bus.address(), {}, "zenity"});
    const auto answer = dialogs->run(request);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->has_value());
  }
}

// A dialog that ignores SIGTERM is killed once the window is gone, not waited for.
TEST(FileDialogs, ACancelledZenityThatIgnoresTheRequestToEndIsKilled) {
  test_bus::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  scratch_dir::ScratchDir dir("merrow-stubborn-zenity");
  const PathOverride path(dir.path().string() + ":/usr/bin:/bin");
  const auto pid_file = dir.path() / "pid";
  {
    const auto script = dir.path() / "zenity";
    // An ignored signal stays ignored across exec, so sleep disregards SIGTERM too, and exec keeps
    // the process id that $$ wrote. The id goes to a temporary file that is then renamed, so once
    // pid_file exists its content is complete.
    std::ofstream(script) << "#!/bin/sh\ntrap '' TERM\necho $$ > \"" << pid_file.string()
                          << ".tmp\"\nmv \"" << pid_file.string() << ".tmp\" \"" << pid_file.string()
                          << "\"\nexec sleep 600\n";
    chmod(script.c_str(), 0755);
  }
  std::atomic<bool> shown{false};
  auto dialogs = native_file_dialogs({bus.address(),
                                      [&] {
                                        shown = std::filesystem::exists(pid_file);
                                        return !shown;  // the window goes once the dialog is up
                                      },
                                      "zenity"});
  // Running the call on another thread lets the test put a limit on the wait.
  auto answer = std::async(std::launch::async, [&] {
    return dialogs->run(open_dialog_request(OpenDialogKind::Audio, "Open", kParent));
  });
  // Sixty seconds is far less than the script's 600, so a call that merely waits for the dialog to
  // end is caught.
  const bool returned = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  // A future from std::async blocks in its destructor until the thread ends, so without this the
  // failing ASSERT would hang. The check on pid matters because kill(0, ...) signals the whole
  // process group.
  if (!returned && pid > 0) ::kill(pid, SIGKILL);  // lets the call return
  ASSERT_TRUE(returned) << "the program waited for a dialog that does not end";
  const auto result = answer.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->has_value());
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and only asks whether the process exists. A dead child that has not
  // been waited for still exists, so this also requires that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the dialog outlived its window";
}

TEST(FileDialogs, NoBusNoPortalAndNoZenityIsAnErrorNotACancel) {
  scratch_dir::ScratchDir dir("merrow-no-zenity");
  // PATH holds nothing but the empty folder; with the system folders on it, an installed zenity
  // could open a real dialog.
  const PathOverride path(dir.path().string());
  auto dialogs = native_file_dialogs({"unix:path=/nonexistent/bus", {}, "zenity"});
  const auto answer = dialogs->run(open_dialog_request(OpenDialogKind::Audio, "Open", kParent));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("No file dialog is available")) << answer.error();
}

TEST(FileDialogs, ZenityAnswers) {
  const struct {
    int code;
    const char* output;
    // Unset both for a cancel and for an error; the next field tells them apart.
    std::optional<std::filesystem::path> path;
    bool error;
  } cases[] = {
      {0, "/tmp/a b.wav\n", "/tmp/a b.wav", false},
      {0, "/tmp/no-newline.wav", "/tmp/no-newline.wav", false},
      {1, "", std::nullopt, false},
      {5, "", std::nullopt, true},                        // timeout or crash
      {0, "\n", std::nullopt, true},                      // nothing chosen
      {0, "/tmp/a.wav\n/tmp/b.wav\n", std::nullopt, true}, // only one file counts
      {0, "relative.wav\n", std::nullopt, true},          // not a local absolute path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // Exit code 0 must come with exactly one absolute path, with or without a final newline. Code
    // 1 is a cancel, and code 5 is an error even though its output is just as empty.
    const auto answer = zenity_answer(c.code, c.output);
    ASSERT_EQ(answer.has_value(), !c.error);
    if (answer) {
      EXPECT_EQ(*answer, c.path);
    }
  }
}

TEST(FileDialogs, SavedNameGetsTheFormatsExtensionUnlessItAlreadyHasIt) {
  const struct {
    const char* chosen;
    const char* extension;
    const char* saved;
  } cases[] = {
      {"/tmp/take", "flac", "/tmp/take.flac"},
      {"/tmp/take.wav", "flac", "/tmp/take.wav.flac"},  // FLAC never lands in a .wav
      {"/tmp/take.FLAC", "flac", "/tmp/take.FLAC"},
      {"/tmp/take.Wav", "wav", "/tmp/take.Wav"},
      {"/tmp/take.flac", "wav", "/tmp/take.flac.wav"},
      {"/tmp/take.wave", "wav", "/tmp/take.wave.wav"},
      {"/tmp/take.mid", "mid", "/tmp/take.mid"},
      {"/tmp/take.MIDI", "mid", "/tmp/take.MIDI"},
      {"/tmp/take.mi", "mid", "/tmp/take.mi.mid"},
      {"/tmp/song.merrow", "merrow", "/tmp/song.merrow"},
      {"/tmp/song.v2", "merrow", "/tmp/song.v2.merrow"},  // would reopen as audio
      {"/tmp/song.MERROW", "merrow", "/tmp/song.MERROW.merrow"},  // opening is case-sensitive
      {"/tmp/song.", "merrow", "/tmp/song.merrow"},
      {"/tmp/.wav", "wav", "/tmp/.wav.wav"},  // a hidden name has no extension
      {"/tmp/dir.d/take", "wav", "/tmp/dir.d/take.wav"},
  };
  // An extension already there in another case counts for wav, flac and mid, and mid also accepts
  // MIDI. For merrow the case must match, so song.MERROW gains a second extension. A trailing dot
  // is reused: "song." becomes "song.merrow".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(with_default_extension(c.chosen, c.extension), std::filesystem::path(c.saved));
  }
  // The id is written in hexadecimal without 0x. Zero means no window and gives an empty parent.
  EXPECT_EQ(x11_parent(0x4a00007), kParent);
  EXPECT_EQ(x11_parent(0), "");
}

// A scripted backend: one answer, and the requests it was asked.
struct OneAnswerDialogs final : FileDialogs {
  DialogAnswer answer;
  // Copies of the requests in call order, so a test can check what the wrapper passed on.
  std::vector<portal_core::FileDialogRequest> asked;
  explicit OneAnswerDialogs(DialogAnswer a) : answer(std::move(a)) {}
  DialogAnswer run(const portal_core::FileDialogRequest& request) override {
    asked.push_back(request);
    return answer;
  }
};

TEST(FileDialogs, SaveDialogFixesTheChosenNameAndPassesCancelAndErrorsOn) {
  OneAnswerDialogs chosen(std::optional(std::filesystem::path("/tmp/b.wav")));
  // The request's format and the extension are separate arguments, and the caller has to keep them
  // in step. The chosen /tmp/b.wav is not FLAC by name, so it becomes /tmp/b.wav.flac.
  const auto answer = run_save_dialog(chosen, save_audio_request("Take", 4, "Export Audio", kParent), "flac");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::filesystem::path("/tmp/b.wav.flac"));
  ASSERT_EQ(chosen.asked.size(), 1U);
  EXPECT_EQ(chosen.asked[0].proposed_name, "Take.flac");

  // A successful result around an empty optional: there is no name to extend, and the wrapper must
  // not invent one.
  OneAnswerDialogs cancelled(std::optional<std::filesystem::path>{});
  const auto nothing = run_save_dialog(cancelled, save_midi_request("Take", "Export MIDI", kParent), "mid");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());

  // The error text has to come through word for word.
  OneAnswerDialogs failing(std::unexpected(std::string("no dialog")));
  const auto error = run_save_dialog(failing, save_project_request("x", "Save", kParent), "merrow");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), "no dialog");
}

}  // namespace
}  // namespace merrow

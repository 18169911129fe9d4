// What the window says and asks after work that ends off the GUI thread: the unsaved-changes
// question after "Save & Close", and why playback is unavailable. The real App in windowless
// frames, driven by clicks and pointer moves.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio-device-core/input_device.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-views/workspace/page.hpp"
#include "player_fakes.hpp"
#include "scripted_dialogs.hpp"
#include "shell_fixture.hpp"

namespace merrow_views::frame_outcomes_test {
namespace {

namespace fs = std::filesystem;

// The widest match wins, the first on a tie, so a smaller control that shares the label does not
// hide the main one. Returns null when nothing carries the label. The pointer reaches into the
// record of the last frame, so callers take what they need from it before they run another.
const ui_core::WidgetRecord* widget(const test_support::ShellFixture& f, std::string_view label) {
  const ui_core::WidgetRecord* best = nullptr;
  for (const auto& w : f.harness.last().widgets)
    if (w.label == label && (best == nullptr || w.rect.width() > best->rect.width())) best = &w;
  return best;
}

// A few frames with time passing, so motion settles.
void settle(test_support::ShellFixture& f) {
  // Three steps of 0.25 s let 0.75 s pass. The clock moves after each frame, so the run after the
  // loop is the one that draws the state at the final time, which is what `widget` then reads.
  for (int i = 0; i < 3; ++i) {
    f.run();
    f.harness.advance(0.25);
  }
  f.run();
}

// Each test starts with unsaved work, a close already requested and the question open. The tests
// differ in what they queue in `dialogs.answers` before clicking; with nothing queued, the save
// dialog counts as cancelled.
struct DirtyWindow : ::testing::Test {
  test_support::ShellFixture f;
  merrow::test_support::ScriptedDialogs dialogs;

  void SetUp() override {
    f.frame->services().executor.dialogs = &dialogs;
    // The executor's request to close becomes a flag that the tests can read, since there is no
    // window to close.
    f.frame->services().executor.close_window = [this] { f.app->close_window = true; };
    f.run();
    // A changed track mix is enough to make the session dirty. The assert checks that before the
    // close is requested, so a missing question cannot be put down to a project with nothing to
    // save.
    merrow::run_actions(*f.app, f.frame->services().executor, merrow::AppAction::SetTrackMix{-3.0f, 0.2f});
    ASSERT_TRUE(merrow_engine::session_status_api(f.app->session).dirty);
    f.close_requested = true;
    settle(f);
    ASSERT_TRUE(f.app->unsaved.question_open());
  }

  // The asserts leave this helper only, not the test that called it. It runs a single frame and
  // does not settle, so a test can look at the very frame that took the click, with the save
  // possibly still running.
  void click_save_and_close() {
    const ui_core::WidgetRecord* save = widget(f, "Save & Close");
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->enabled);
    f.harness.click_at(save->rect.center());
    f.run();
  }
  // Frames until the save told its outcome (none running: at once).
  void until_saved() {
    // `save` holds a value while a save is under way, so its emptying marks the outcome, good or
    // bad. The frames after it bring the question back to rest before its button is examined.
    ASSERT_TRUE(f.run_until([&] { return !f.app->save.has_value(); }));
    settle(f);
  }
  // Three things have to hold after a save that did not succeed: no close, the Quit still waiting
  // behind the question, and a button that can be pressed again.
  void expect_asked_again() {
    EXPECT_FALSE(f.app->close_window);
    EXPECT_TRUE(f.app->unsaved.question_open());
    ASSERT_TRUE(f.app->unsaved.waiting().has_value());
    EXPECT_EQ(f.app->unsaved.waiting()->kind, merrow::PendingFileAction::Kind::Quit);
    const ui_core::WidgetRecord* save = widget(f, "Save & Close");
    ASSERT_NE(save, nullptr) << "the question is on screen";
    EXPECT_TRUE(save->enabled);
  }
};

TEST_F(DirtyWindow, ACancelledSaveDialogAsksAgain) {
  click_save_and_close();  // the dialog is cancelled (no answer)
  // The dialog has already been asked within the one frame that the click ran.
  EXPECT_EQ(dialogs.asked.size(), 1u);
  until_saved();
  expect_asked_again();
}

TEST_F(DirtyWindow, AFailedSaveShowsItsErrorAndAsksAgain) {
  // The folder `absent` is never created, so the dialog gives a destination but the write to it
  // fails.
  dialogs.answers.push_back(std::optional(f.dir / "absent" / "song"));
  click_save_and_close();
  EXPECT_TRUE(f.app->unsaved.question_open()) << "the question waits for the save";
  until_saved();
  expect_asked_again();
  ASSERT_TRUE(f.app->notice.has_value());
  EXPECT_EQ(f.app->notice->kind, merrow::NoticeKind::Error);
  EXPECT_TRUE(merrow_engine::session_status_api(f.app->session).dirty);
}

TEST_F(DirtyWindow, ASavedProjectClosesTheWindow) {
  dialogs.answers.push_back(std::optional(f.dir / "song"));
  click_save_and_close();
  // Waits for the close itself, not just for the save to end, because the close follows from the
  // save's success.
  ASSERT_TRUE(f.run_until([&] { return f.app->close_window; }));
  // The answer was `song` without an extension; the saved file carries `.merrow`.
  EXPECT_TRUE(fs::exists(f.dir / "song.merrow"));
  EXPECT_FALSE(merrow_engine::session_status_api(f.app->session).dirty);
}

// The frame that takes the click still shows the question: it waits there, busy, for the
// save's outcome rather than leaving the window bare for a frame.
TEST_F(DirtyWindow, TheQuestionStaysOnScreenFromTheClickOn) {
  dialogs.answers.push_back(std::optional(f.dir / "song"));
  click_save_and_close();
  EXPECT_NE(widget(f, "Save & Close"), nullptr) << "the frame of the click";
  f.run();
  // The save may already have finished by this second frame and closed the window, so the question
  // is required only while the close has not come.
  if (!f.app->close_window) {
    EXPECT_NE(widget(f, "Save & Close"), nullptr) << "the frame after it";
  }
}

// Play greyed by a device that cannot be opened says why under the pointer.
TEST(ShellFrame, AGreyedPlaySaysWhyPlaybackIsUnavailable) {
  test_support::ShellFixture f;
  f.app->workspace.start_screen = false;
  f.frame->services().workspace = show_workspace;
  {
    // The error has to be in place before the player gets its sources, or the device would open
    // normally. The lock ends with this block, so it is not held while the player starts.
    const std::lock_guard lock(f.audio->mutex);
    f.audio->start_error = "no audio output device";
  }
  merrow::player_set_sources(*f.app->player, nullptr, merrow::test_support::silent_mix(1.0),
                             merrow::test_support::silent_mix(1.0), 1);
  // The failure reaches the transport some time after the sources are set, so frames run until the
  // snapshot carries it.
  ASSERT_TRUE(f.run_until([&] { return merrow::transport_snapshot(*f.app->player).error.has_value(); }));
  settle(f);
  const ui_core::WidgetRecord* play = widget(f, "Play");
  // The lambda runs only if the assert fails, and lists the labels on screen.
  ASSERT_NE(play, nullptr) << [&] {
    std::string out;
    for (const auto& w : f.harness.last().widgets) out += "[" + w.label + "] ";
    return out;
  }();
  EXPECT_FALSE(play->enabled);
  f.harness.move_to(play->rect.center());
  // One frame registers the pointer over the button, then a second passes, and the next frame
  // shows the hover text that needs the pointer to rest.
  f.run();
  f.harness.advance(1.0);
  f.run();
  const auto& tips = f.harness.last().hover_texts;
  // The match is exact: the fake device's error with `invalid input: ` put before it. Rewording
  // either part fails the test.
  EXPECT_NE(std::find(tips.begin(), tips.end(), "invalid input: no audio output device"), tips.end())
      << (tips.empty() ? std::string("no hover text") : tips.front());
}

namespace adc = audio_device_core;

// A microphone whose blocks the test delivers by hand, as the device's thread would.
struct FakeMic {
  std::mutex lock;
  adc::InputDataCallback data;
  bool playing = false;

  void deliver(std::size_t frames) {
    // The block points into this local vector, so its samples are valid only during the callback.
    const std::vector<float> samples(frames, 0.1f);
    const std::lock_guard guard(lock);
    // Blocks delivered before `play` or after the stream is gone are dropped.
    if (playing) data(adc::CapturedBlock{samples.data(), samples.size(), adc::SampleFormat::F32});
  }
};

class FakeMicStream final : public adc::InputStream {
 public:
  explicit FakeMicStream(std::shared_ptr<FakeMic> mic) : mic_(std::move(mic)) {}
  ~FakeMicStream() override {
    const std::lock_guard guard(mic_->lock);
    mic_->playing = false;
    mic_->data = nullptr;
  }
  std::expected<void, adc::DeviceError> play() override {
    const std::lock_guard guard(mic_->lock);
    mic_->playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeMic> mic_;
};

class FakeMicDevice final : public adc::InputDevice {
 public:
  explicit FakeMicDevice(std::shared_ptr<FakeMic> mic) : mic_(std::move(mic)) {}
  std::expected<std::string, adc::DeviceError> name() const override { return "fake mic"; }
  std::expected<adc::InputFormat, adc::DeviceError> default_input_config() const override {
    // Mono float at 16000 Hz, matching what `deliver` sends: one sample per frame, so 800 frames
    // are 0.05 s.
    return adc::InputFormat{adc::SampleFormat::F32, 1, 16000};
  }
  std::expected<std::unique_ptr<adc::InputStream>, adc::DeviceError> build_input_stream(
      const adc::InputFormat&, adc::InputDataCallback data, adc::ErrorCallback) override {
    const std::lock_guard guard(mic_->lock);
    // The callback is stored before the stream exists, so by the time `play` lets blocks through
    // there is something to call. The requested format is ignored.
    mic_->data = std::move(data);
    return std::make_unique<FakeMicStream>(mic_);
  }

 private:
  std::shared_ptr<FakeMic> mic_;
};

// Every device it hands out shares the same `FakeMic`, so the test's blocks reach whichever stream
// the App opened.
class FakeMicHost final : public adc::InputHost {
 public:
  explicit FakeMicHost(std::shared_ptr<FakeMic> mic) : mic_(std::move(mic)) {}
  std::unique_ptr<adc::InputDevice> default_input_device() override { return std::make_unique<FakeMicDevice>(mic_); }

 private:
  std::shared_ptr<FakeMic> mic_;
};

// Closing while a take is recorded asks first; both ways out keep the take.
struct RecordingWindow : ::testing::Test {
  // Declared before `f`, whose initialiser uses it; members are initialised in the order of
  // declaration.
  std::shared_ptr<FakeMic> mic = std::make_shared<FakeMic>();
  test_support::ShellFixture f{std::make_shared<FakeMicHost>(mic)};

  void SetUp() override {
    f.app->workspace.start_screen = false;
    f.frame->services().executor.close_window = [this] { f.app->close_window = true; };
    f.run();
    merrow::run_actions(*f.app, f.frame->services().executor, merrow::AppAction::ToggleRecording{});
    ASSERT_TRUE(merrow_engine::capture_is_active(*f.app->capture));
    // 40 blocks of 800 frames at 16000 Hz make a take of 2 s, delivered in far less real time.
    for (int i = 0; i < 40; ++i) {
      mic->deliver(800);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    f.close_requested = true;
    settle(f);
    ASSERT_FALSE(f.app->close_window) << "the take is asked about first";
    ASSERT_TRUE(f.app->unsaved.recording_question_open());
    ASSERT_TRUE(merrow_engine::capture_is_active(*f.app->capture));
    // The close waits behind the take's question; the unsaved-changes one is not up with it.
    ASSERT_TRUE(f.app->unsaved.waiting().has_value());
    ASSERT_FALSE(f.app->unsaved.question_open());
    ASSERT_EQ(widget(f, "Discard Changes"), nullptr);
  }
  void click(std::string_view label) {
    const ui_core::WidgetRecord* button = widget(f, label);
    ASSERT_NE(button, nullptr) << label;
    f.harness.click_at(button->rect.center());
    f.run();
  }
  // Finds takes by their file name prefix in the fixture's folder, so the tests check what is on
  // disk and not only the App's state.
  std::vector<fs::path> takes() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(f.dir.path())) {
      if (entry.path().filename().string().starts_with(merrow::kRecordingPrefix)) out.push_back(entry.path());
    }
    return out;
  }
};

TEST_F(RecordingWindow, StopAndKeepAddsTheTakeAndStaysOpen) {
  click("Stop and Keep");
  EXPECT_FALSE(merrow_engine::capture_is_active(*f.app->capture));
  EXPECT_FALSE(f.app->close_window);
  EXPECT_FALSE(f.app->unsaved.waiting().has_value());
  // `click` runs one frame without settling, so the import is seen while still under way.
  EXPECT_EQ(f.app->status, merrow::AppStatus::Importing) << "the take is being added";
  EXPECT_EQ(takes().size(), 1u);
}

TEST_F(RecordingWindow, StopAndCloseKeepsTheTakesFileAndCloses) {
  click("Stop and Close");
  EXPECT_FALSE(merrow_engine::capture_is_active(*f.app->capture));
  // The close that was waiting goes ahead in the frame of the click, with no second question, and
  // the recorded file remains.
  EXPECT_TRUE(f.app->close_window);
  EXPECT_EQ(takes().size(), 1u);
}

TEST_F(RecordingWindow, KeepRecordingCancelsTheClose) {
  click("Keep Recording");
  // Only the waiting close is dropped; the capture was never interrupted by the question.
  EXPECT_TRUE(merrow_engine::capture_is_active(*f.app->capture));
  EXPECT_FALSE(f.app->close_window);
  EXPECT_FALSE(f.app->unsaved.waiting().has_value());
  EXPECT_FALSE(f.app->unsaved.recording_question_open());
}

}  // namespace
}  // namespace merrow_views::frame_outcomes_test

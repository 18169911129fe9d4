#include "merrow-engine/infrastructure/capture_worker.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "scratch-dir/scratch_dir.hpp"
#include "sync-core/named_thread.hpp"

namespace merrow_engine {
namespace {

namespace adc = audio_device_core;
using namespace std::chrono_literals;

// A device whose blocks and errors the test delivers by hand, on the test's thread, as the
// device's callback thread would.
struct FakeInput {
  std::mutex lock;
  std::condition_variable changed;
  adc::InputFormat format{adc::SampleFormat::F32, 1, 8000};
  std::optional<std::string> config_error;
  std::optional<std::string> play_error;
  bool present = true;
  // Set while a stream exists.
  adc::InputDataCallback data;
  adc::ErrorCallback error;
  bool playing = false;
  int streams_dropped = 0;
  // While set, dropping the stream waits until the test clears it (a device slow to close).
  bool hold_close = false;
  bool closing = false;

  void deliver(const std::vector<float>& samples) {
    std::lock_guard guard(lock);
    ASSERT_TRUE(playing);
    data(adc::CapturedBlock{samples.data(), samples.size(), adc::SampleFormat::F32});
  }
  void deliver_i16(const std::vector<std::int16_t>& samples) {
    std::lock_guard guard(lock);
    ASSERT_TRUE(playing);
    data(adc::CapturedBlock{samples.data(), samples.size(), adc::SampleFormat::I16});
  }
  // The text is the device's own and changes once the call returns, as a device's buffer may.
  void fail(std::string_view text) {
    std::lock_guard guard(lock);
    std::string owned(text);
    error(adc::StreamError{adc::DeviceStreamErrorKind::Other, owned});
    std::fill(owned.begin(), owned.end(), '#');
  }
};

class FakeStream final : public adc::InputStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeInput> input) : input_(std::move(input)) {}
  ~FakeStream() override {
    std::unique_lock guard(input_->lock);
    input_->closing = true;
    input_->changed.notify_all();
    input_->changed.wait(guard, [&] { return !input_->hold_close; });
    input_->playing = false;
    input_->data = nullptr;
    input_->error = nullptr;
    ++input_->streams_dropped;
    input_->changed.notify_all();
  }
  std::expected<void, adc::DeviceError> play() override {
    std::lock_guard guard(input_->lock);
    if (input_->play_error) return std::unexpected(adc::DeviceError{adc::DeviceErrorKind::Busy, *input_->play_error});
    input_->playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeInput> input_;
};

class FakeDevice final : public adc::InputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeInput> input) : input_(std::move(input)) {}
  std::expected<std::string, adc::DeviceError> name() const override { return "fake mic"; }
  std::expected<adc::InputFormat, adc::DeviceError> default_input_config() const override {
    std::lock_guard guard(input_->lock);
    if (input_->config_error) return std::unexpected(adc::DeviceError{adc::DeviceErrorKind::Backend, *input_->config_error});
    return input_->format;
  }
  std::expected<std::unique_ptr<adc::InputStream>, adc::DeviceError> build_input_stream(
      const adc::InputFormat&, adc::InputDataCallback data, adc::ErrorCallback error) override {
    std::lock_guard guard(input_->lock);
    input_->data = std::move(data);
    input_->error = std::move(error);
    return std::make_unique<FakeStream>(input_);
  }

 private:
  std::shared_ptr<FakeInput> input_;
};

class FakeHost final : public adc::InputHost {
 public:
  explicit FakeHost(std::shared_ptr<FakeInput> input) : input_(std::move(input)) {}
  std::unique_ptr<adc::InputDevice> default_input_device() override {
    if (!input_->present) return nullptr;
    return std::make_unique<FakeDevice>(input_);
  }

 private:
  std::shared_ptr<FakeInput> input_;
};

struct Rig {
  std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
  std::unique_ptr<CaptureHandle> handle = capture_state_new(std::make_shared<FakeHost>(input));
  scratch_dir::ScratchDir dir{"capture-worker-test"};
  std::filesystem::path out = dir.path() / "take.wav";

  // Waits (without a time limit of its own: ctest's limit ends a hung test) until the
  // recorder has taken `frames` frames.
  void wait_frames(std::uint64_t frames) {
    const double rate = input->format.sample_rate;
    while (capture_snapshot(*handle->state()).seconds * rate < static_cast<double>(frames)) {
      std::this_thread::sleep_for(1ms);
    }
  }
};

// The samples of a mono float WAV: the "data" chunk's floats.
std::vector<float> read_take(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(bytes.size(), 12U) << path;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::string_view(bytes.data() + at, 4) == "data") {
      std::vector<float> out(size / 4);
      std::memcpy(out.data(), bytes.data() + at + 8, out.size() * 4);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return {};
}

TEST(CaptureWorker, StartFailuresAreTexts) {
  struct Case {
    const char* what;
    std::function<void(FakeInput&)> set;
    std::string text;
  };
  const Case cases[] = {
      {"no device", [](FakeInput& i) { i.present = false; }, "no microphone input device available"},
      {"config", [](FakeInput& i) { i.config_error = "busy"; }, "microphone config unavailable: busy"},
      {"format", [](FakeInput& i) { i.format.sample_format = adc::SampleFormat::I32; },
       "unsupported microphone sample format: i32"},
      {"play", [](FakeInput& i) { i.play_error = "device busy"; },
       "could not start microphone: device busy"},
      {"channels", [](FakeInput& i) { i.format.channels = 9000; },
       "unsupported microphone channel count: 9000"},
  };
  for (const Case& c : cases) {
    Rig rig;
    c.set(*rig.input);
    auto started = start_capture_worker(*rig.handle, rig.out, {});
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.text) << c.what;
    EXPECT_FALSE(capture_is_active(*rig.handle));
    EXPECT_FALSE(capture_snapshot(*rig.handle->state()).active);
  }
}

TEST(CaptureWorker, StereoTakeIsMixedToMonoAndWritten) {
  Rig rig;
  rig.input->format = {adc::SampleFormat::F32, 2, 8000};
  int repaints = 0;
  bool from_recorder = false;
  std::mutex repaint_lock;
  ASSERT_TRUE(start_capture_worker(*rig.handle, rig.out, [&] {
    std::lock_guard guard(repaint_lock);
    ++repaints;
    // The recorder thread carries its name, in process and as the OS sees it.
    char os_name[16] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    if (sync_core::current_thread_name() == "merrow-mic" && std::string(os_name) == "merrow-mic") {
      from_recorder = true;
    }
  }));
  EXPECT_TRUE(capture_is_active(*rig.handle));
  // A second start leaves the running recording alone.
  auto again = start_capture_worker(*rig.handle, rig.out, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kCaptureActiveText);
  EXPECT_TRUE(capture_is_active(*rig.handle));

  // Left channel only: half amplitude. NaN counts as nothing. A trailing half frame is
  // ignored. Values beyond full scale are clamped after the division.
  std::vector<float> block;
  for (int i = 0; i < 300; ++i) {
    block.push_back(0.5f);
    block.push_back(0.0f);
  }
  block.push_back(0.25f);  // incomplete frame
  rig.input->deliver(block);
  rig.input->deliver({std::numeric_limits<float>::quiet_NaN(), 0.8f, 3.0f, 3.0f});
  rig.wait_frames(302);
  const CaptureSnapshot snapshot = capture_snapshot(*rig.handle->state());
  EXPECT_EQ(snapshot.sample_rate, 8000U);
  EXPECT_FLOAT_EQ(snapshot.level, 1.0f);  // the clamped frame of the last block

  const CaptureResult result = finish_capture_worker(*rig.handle);
  ASSERT_EQ(result.kind, CaptureResult::Kind::Written) << result.failure;
  EXPECT_EQ(result.path, rig.out);
  EXPECT_FALSE(result.stream_error);
  EXPECT_EQ(rig.input->streams_dropped, 1);
  EXPECT_FALSE(capture_snapshot(*rig.handle->state()).active);
  EXPECT_FALSE(capture_is_active(*rig.handle));
  {
    std::lock_guard guard(repaint_lock);
    EXPECT_GE(repaints, 3);
    EXPECT_TRUE(from_recorder);
  }

  const std::vector<float> take = read_take(rig.out);
  ASSERT_EQ(take.size(), 302U);
  EXPECT_FLOAT_EQ(take[0], 0.25f);
  EXPECT_FLOAT_EQ(take[299], 0.25f);
  EXPECT_FLOAT_EQ(take[300], 0.4f);
  EXPECT_FLOAT_EQ(take[301], 1.0f);
}

TEST(CaptureWorker, StreamErrorKeepsTheTakeAndQueuedBlocksAreDrained) {
  Rig rig;
  ASSERT_TRUE(start_capture_worker(*rig.handle, rig.out, {}));
  std::vector<std::int16_t> block(200, 16384);  // 0.5
  rig.input->format.sample_format = adc::SampleFormat::I16;
  rig.input->deliver_i16(block);
  rig.input->fail("device hiccup");
  rig.input->fail("second error is not kept");
  rig.wait_frames(200);
  // Everything delivered before the stop lands in the take, however fast the stop comes.
  rig.input->deliver_i16(block);
  const CaptureResult result = finish_capture_worker(*rig.handle);
  ASSERT_EQ(result.kind, CaptureResult::Kind::Written) << result.failure;
  EXPECT_EQ(result.stream_error, "microphone stream error: device hiccup");
  EXPECT_EQ(capture_snapshot(*rig.handle->state()).message,
            "microphone stream error: device hiccup");
  const std::vector<float> take = read_take(rig.out);
  ASSERT_EQ(take.size(), 400U);
  EXPECT_FLOAT_EQ(take[399], 0.5f);
}

TEST(CaptureWorker, FullQueueDropsBlocksWithoutBlockingTheDevice) {
  Rig rig;
  ASSERT_TRUE(start_capture_worker(*rig.handle, rig.out, {}));
  // Hold the recorder off the queue: while the test holds the state lock, a recorder that
  // took a block waits in its publish and takes no further block.
  std::vector<float> block(64, 0.1f);
  std::uint64_t delivered = 0;
  {
    std::unique_lock hold(rig.handle->state()->lock);
    for (int i = 0; i < 400; ++i) {
      rig.input->deliver(block);  // must return at once even when the queue is full
      ++delivered;
    }
  }
  const CaptureResult result = finish_capture_worker(*rig.handle);
  ASSERT_EQ(result.kind, CaptureResult::Kind::Written) << result.failure;
  // At most the queue plus the block the recorder held were kept; the rest were counted.
  EXPECT_GE(result.dropped_blocks, delivered - kCaptureQueueBlocks - 1);
  const std::vector<float> take = read_take(rig.out);
  EXPECT_EQ(take.size() / 64 + result.dropped_blocks, delivered);
  EXPECT_EQ(capture_snapshot(*rig.handle->state()).dropped_blocks, result.dropped_blocks);
}

TEST(CaptureWorker, ShortTakeWritesNothing) {
  Rig rig;
  ASSERT_TRUE(start_capture_worker(*rig.handle, rig.out, {}));
  rig.input->deliver(std::vector<float>(255, 0.1f));
  rig.wait_frames(255);
  CaptureResult result = finish_capture_worker(*rig.handle);
  EXPECT_EQ(result.kind, CaptureResult::Kind::NoTake);
  EXPECT_FALSE(std::filesystem::exists(rig.out));

  // Too short with a stream error: the error is the outcome.
  ASSERT_TRUE(start_capture_worker(*rig.handle, rig.out, {}));
  rig.input->fail("gone");
  result = finish_capture_worker(*rig.handle);
  EXPECT_EQ(result.kind, CaptureResult::Kind::Failed);
  EXPECT_EQ(result.failure, "microphone stream error: gone");
  EXPECT_FALSE(std::filesystem::exists(rig.out));

  // Nothing recording.
  EXPECT_EQ(finish_capture_worker(*rig.handle).kind, CaptureResult::Kind::NoTake);
  EXPECT_FALSE(capture_worker_take(*rig.handle));
}

TEST(CaptureWorker, TimeLimitStopsTheRecordingByItself) {
  Rig rig;
  rig.input->format = {adc::SampleFormat::F32, 1, 8};  // 600 s are 4800 frames
  ASSERT_TRUE(start_capture_worker(*rig.handle, rig.out, {}));
  rig.input->deliver(std::vector<float>(4000, 0.2f));
  rig.input->deliver(std::vector<float>(1000, 0.2f));
  std::optional<CaptureResult> taken;
  while (!(taken = capture_worker_take(*rig.handle))) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(taken->kind, CaptureResult::Kind::Written) << taken->failure;
  EXPECT_EQ(read_take(rig.out).size(), 4800U);
  EXPECT_FALSE(capture_is_active(*rig.handle));
  EXPECT_FALSE(capture_worker_take(*rig.handle));  // once
}

TEST(CaptureWorker, StopReturnsAtOnceAndTheTakeArrivesThroughTheFramePoll) {
  Rig rig;
  std::mutex repaint_lock;
  std::condition_variable repainted;
  int repaints = 0;
  ASSERT_TRUE(start_capture_worker(*rig.handle, rig.out, [&] {
    std::lock_guard guard(repaint_lock);
    ++repaints;
    repainted.notify_all();
  }));
  rig.input->deliver(std::vector<float>(300, 0.25f));
  rig.wait_frames(300);
  {
    std::lock_guard guard(rig.input->lock);
    rig.input->hold_close = true;
  }
  // Returns while the device is still closing: that, and writing the file, are the
  // recorder's to wait for.
  stop_capture_worker(*rig.handle);
  {
    std::unique_lock guard(rig.input->lock);
    rig.input->changed.wait(guard, [&] { return rig.input->closing; });
  }
  EXPECT_FALSE(capture_worker_take(*rig.handle));
  EXPECT_FALSE(std::filesystem::exists(rig.out));
  auto again = start_capture_worker(*rig.handle, rig.out, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kCaptureActiveText);
  {
    std::lock_guard guard(rig.input->lock);
    rig.input->hold_close = false;
    rig.input->changed.notify_all();
  }
  // As the GUI does: poll on every repaint. A repaint comes once the result can be taken.
  std::optional<CaptureResult> taken;
  for (;;) {
    int seen = 0;
    {
      std::lock_guard guard(repaint_lock);
      seen = repaints;
    }
    if ((taken = capture_worker_take(*rig.handle))) break;
    std::unique_lock guard(repaint_lock);
    repainted.wait(guard, [&] { return repaints != seen; });
  }
  ASSERT_EQ(taken->kind, CaptureResult::Kind::Written) << taken->failure;
  EXPECT_EQ(read_take(rig.out).size(), 300U);
  EXPECT_FALSE(capture_is_active(*rig.handle));
  EXPECT_FALSE(capture_snapshot(*rig.handle->state()).active);
  stop_capture_worker(*rig.handle);  // nothing running: nothing happens
  EXPECT_FALSE(capture_worker_take(*rig.handle));
}

TEST(CaptureWorker, DroppingTheHandleEndsTheRecording) {
  auto input = std::make_shared<FakeInput>();
  {
    auto handle = capture_state_new(std::make_shared<FakeHost>(input));
    scratch_dir::ScratchDir dir{"capture-worker-drop"};
    ASSERT_TRUE(start_capture_worker(*handle, dir.path() / "t.wav", {}));
  }
  EXPECT_EQ(input->streams_dropped, 1);
}

}  // namespace
}  // namespace merrow_engine

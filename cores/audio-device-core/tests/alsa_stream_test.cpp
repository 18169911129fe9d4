/*
 * Plays real ALSA streams through the null and file plugins with a renderer whose samples depend
 * only on the frame number, so the bytes a device received can be computed again and compared. A
 * RampControl is shared by the test thread and the renderer: the renderer publishes its frame
 * count there, may be held there, and signals its own destruction. The test folder is asked for
 * first, then a device is selected, a stream built and played, and its progress polled with
 * wait_for. Streams are ended before their output file is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "alsa_test_config.hpp"
#include "audio-device-core/alsa_host.hpp"
#include "audio-device-core/device_selection.hpp"
#include "audio-device-core/output_stream.hpp"

namespace audio_device_core::alsa_stream_test {
namespace {

using namespace std::chrono_literals;

// A known render: left and right encode the frame number. After `hold_after` frames it
// sleeps until released, so that a device without a clock cannot fill the disk. `dropped`
// is set when the renderer goes away with its stream.
struct RampControl {
  // Stored after a chunk is complete, so it counts frames rendered, which may be more than the
  // device has written so far.
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> released{false};
  // The largest 64-bit value, so by default the hold is never reached.
  std::uint64_t hold_after = ~std::uint64_t{0};
  // A promise can be fulfilled once only, so each control serves a single renderer. A second
  // renderer's destructor would throw and end the program.
  std::promise<void> dropped;
};

// Runs from -1 at frame 0 to about 0.998 at frame 996, then starts again. The right ramp runs from
// 0 down to about -0.997 with a period of 331. Both periods are prime, so the pair repeats only
// after 997 * 331 = 330007 frames, and a lost, repeated or swapped chunk shows up in the
// comparison.
float ramp_left(std::uint64_t f) { return static_cast<float>(f % 997) / 997.0f * 2.0f - 1.0f; }
float ramp_right(std::uint64_t f) { return -static_cast<float>(f % 331) / 331.0f; }

class RampRenderer final : public BlockRenderer {
 public:
  explicit RampRenderer(std::shared_ptr<RampControl> control) : control_(std::move(control)) {}
  ~RampRenderer() override { control_->dropped.set_value(); }
  void render(std::optional<MonotonicTime>, std::span<float> left,
              std::span<float> right) noexcept override {
    // Tested once per call, before the chunk is filled, so the count can overshoot the hold. With
    // chunks of up to 300 frames and a hold at 4096, a call entered at frame 4095 still ends at
    // 4395.
    while (frame_ >= control_->hold_after && !control_->released.load()) {
      const alloc_guard::RealtimeExempt exempt;  // test renderer only: a real one never waits
      std::this_thread::sleep_for(1ms);
    }
    for (std::size_t i = 0; i < left.size(); ++i, ++frame_) {
      left[i] = ramp_left(frame_);
      right[i] = ramp_right(frame_);
    }
    control_->frames.store(frame_);
  }

 private:
  std::shared_ptr<RampControl> control_;
  std::uint64_t frame_ = 0;
};

// Asks `done` before looking at the clock, so a condition that already holds returns true without
// sleeping. The steady clock keeps the limit independent of changes to the system time. False
// means the limit passed with the condition still unmet.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(AlsaOutputTest, TheNullDeviceHasNoPlaybackClock) {
  test_support::alsa_test_dir();
  auto control = std::make_shared<RampControl>();
  OutputStart start;
  start.request = {"null", 1, 48000, 512, true};
  // The lambda and the renderer each hold their own reference to the control, so a renderer that
  // outlives this scope can still store its count and fulfil the promise.
  start.factory = [control](ReportSender& reports, const OutputInfo&)
      -> std::expected<std::unique_ptr<BlockRenderer>, StartError> {
    reports.send(RendererPreparing{});
    reports.send(RendererPrepared{});
    return std::make_unique<RampRenderer>(control);
  };
  auto output = start_output(std::move(start));
  ASSERT_TRUE(output.has_value()) << to_output_error(output.error()).display();
  EXPECT_EQ(output->info().device_name, "null");
  EXPECT_EQ(output->info().sample_rate, 48000u);
  EXPECT_EQ(output->info().buffer_frames, 512u);
  EXPECT_EQ(output->info().channels, 2u);

  const auto& status = output->status();
  // The null plugin takes samples as soon as they are offered, so callbacks come far faster than
  // 48000 frames a second and the stream is judged to have no clock. The 60 s limit only matters
  // when the test fails.
  ASSERT_TRUE(wait_for([&] { return status->state.load() == kStreamNoClock; }, 60s))
      << "state " << int(status->state.load());
  EXPECT_EQ(stream_error_text(*status),
            "audio output device is consuming samples without a playback clock");
  // The stream is gone without a stop: the callbacks end, and the renderer goes with them.
  const std::uint64_t rendered = control->frames.load();
  // The promise is fulfilled by the renderer's destructor, so a ready future proves the renderer
  // itself is gone, not merely idle.
  ASSERT_EQ(control->dropped.get_future().wait_for(60s), std::future_status::ready)
      << "the stream still holds its renderer";
  const std::uint64_t later = control->frames.load();
  EXPECT_EQ(control->frames.load(), later);
  // This count was read while the renderer could still have been running, so only a lower bound
  // can be asked of it.
  EXPECT_GT(rendered, 0u);
  output->stop();  // stop after the worker ended by itself is harmless
}

// Rebuilds the interleaved samples, frame by frame and channel by channel: two frames on three
// channels give six values, the first three from frame 0. It uses the library's own mapping and
// conversion, so a comparison against it tests order, continuity and layout rather than the
// arithmetic of the conversion.
template <class T>
std::vector<T> expected_device_samples(std::uint64_t frames, std::uint64_t channels) {
  std::vector<T> out;
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint64_t c = 0; c < channels; ++c) {
      out.push_back(convert_sample<T>(map_output_channel(c, channels, ramp_left(f), ramp_right(f))));
    }
  }
  return out;
}

// Plays the ramp through `test_file` in one format and compares every whole frame in the file. T
// must be the sample type that belongs to `format`, because the raw bytes are copied straight into
// a vector of T.
template <class T>
void expect_file_device_writes(SampleFormat format, std::uint16_t channels) {
  SCOPED_TRACE(sample_format_name(format));
  const std::string path = test_support::alsa_test_file_output();
  auto host = alsa_host();
  auto device = select_output_device(*host, std::string("test_file"));
  ASSERT_TRUE(device.has_value()) << device.error();

  auto control = std::make_shared<RampControl>();
  control->hold_after = 4096;
  // The renderer and its buffers reach the callback through this handover: the callback that
  // claims it moves the state out, so the test keeps only `control` to watch and steer the
  // renderer.
  auto handover = std::make_shared<CallbackHandover>();
  CallbackState state;
  state.renderer = std::make_unique<RampRenderer>(control);
  state.left.assign(300, 0.0f);  // chunks shorter than the device period
  state.right.assign(300, 0.0f);
  state.channels = channels;
  state.buffer_frames = 300;
  handover->state.emplace(std::move(state));
  auto status = new_stream_status(false);

  const StreamConfig config{channels, 44100, BufferSize::fixed(256)};
  auto stream = build_stream_for_format(**device, config, format, handover, status);
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  // No card drives the file device: its periods are some 40 ms, however short the chunks
  // asked for, and the buffer holds several of them.
  EXPECT_GE((*stream)->buffer_frames(), 44100u / 30);
  // The device buffer must hold at least four periods, so one late wakeup does not empty it.
  EXPECT_GE((*stream)->device_buffer_frames(), 4 * (*stream)->buffer_frames());
  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_TRUE(wait_for([&] { return control->frames.load() >= 4096; }, 60s));
  // The release must come before the stream is destroyed. A callback still asleep in render()
  // would never return, and a stream waiting for its thread to end would wait forever.
  control->released.store(true);
  // The file is read only after the stream is gone, so nothing is still being written while its
  // length is taken.
  stream->reset();
  EXPECT_EQ(status->state.load(), kStreamOk);

  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t frame_bytes = sizeof(T) * channels;
  // Division drops an incomplete last frame. For I16 stereo a frame is 4 bytes, so 8195 bytes
  // count as 2048 frames.
  const std::uint64_t frames = bytes.size() / frame_bytes;
  // The bound is half of the 4096 frames rendered, so a tail that was rendered but not written by
  // the time the stream closed does not fail the test.
  ASSERT_GE(frames, 2048u) << bytes.size() << " bytes written";
  const auto expected = expected_device_samples<T>(frames, channels);
  std::vector<T> written(frames * channels);
  // Copied rather than cast, since a char buffer need not be aligned for T. The size covers whole
  // frames only, so the copy never reads past the bytes that were read.
  std::memcpy(written.data(), bytes.data(), written.size() * sizeof(T));
  for (std::size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(written[i], expected[i]) << "sample " << i << " of " << written.size();
  }
}

// All calls share one output path and compare from frame 0, so they rely on the device starting
// the file afresh each time. The channel counts cover the mono mix (1), plain stereo (2) and a
// channel beyond the stereo pair (3).
TEST(AlsaOutputTest, TheFileDeviceReceivesTheConvertedRender) {
  test_support::alsa_test_dir();
  expect_file_device_writes<std::int16_t>(SampleFormat::I16, 2);
  expect_file_device_writes<std::uint8_t>(SampleFormat::U8, 1);
  expect_file_device_writes<std::int8_t>(SampleFormat::I8, 2);
  expect_file_device_writes<std::uint16_t>(SampleFormat::U16, 2);
  expect_file_device_writes<std::int32_t>(SampleFormat::I32, 3);
  expect_file_device_writes<std::uint32_t>(SampleFormat::U32, 2);
  expect_file_device_writes<float>(SampleFormat::F32, 2);
  expect_file_device_writes<double>(SampleFormat::F64, 1);
}

TEST(AlsaOutputTest, SixtyFourBitIntegersAreRefusedByAlsa) {
  test_support::alsa_test_dir();
  auto host = alsa_host();
  auto device = select_output_device(*host, std::string("null"));
  ASSERT_TRUE(device.has_value());
  // Left without a state on purpose: the build has to fail before any callback could claim one.
  auto handover = std::make_shared<CallbackHandover>();
  auto stream = build_stream_for_format(**device, {2, 48000, BufferSize::fixed(512)},
                                        SampleFormat::I64, handover, new_stream_status(false));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().display(),
            "audio stream error: sample format i64 is not supported by ALSA");
}

// Once the first period is filled the callback thread counts as the audio thread: from
// then on the write, wait and recover loop itself must not allocate or free.
TEST(AlsaOutputTest, ThePlaybackLoopNeverAllocatesAfterTheFirstPeriod) {
  test_support::alsa_test_dir();
  auto host = alsa_host();
  auto device = select_output_device(*host, std::string("null"));
  ASSERT_TRUE(device.has_value()) << device.error();
  struct Log {
    std::atomic<std::uint64_t> periods{0};
    // The count of violations when the guarded part begins. Later readings are compared with it,
    // so violations counted earlier do not matter.
    std::atomic<std::uint64_t> violations_at_first{0};
  };
  auto log = std::make_shared<Log>();
  auto stream = (*device)->build_output_stream(
      StreamConfig{2, 48000, BufferSize::fixed(256)}, SampleFormat::I16,
      [log](const DeviceBuffer& buffer, const CallbackTiming&) {
        // The section must stay open between callbacks to cover the loop around them. Being static
        // and thread_local, it is opened on the callback thread and lasts until that thread ends.
        static thread_local std::optional<alloc_guard::AudioSection> audio;
        // fetch_add returns the old value, so only the first callback gets 0. It records the
        // baseline before it opens the section, which leaves the work of the first period out of
        // the measurement.
        if (log->periods.fetch_add(1) == 0) {
          log->violations_at_first = alloc_guard::audio_section_violations();
          audio.emplace();
        }
        std::memset(buffer.data, 0, buffer.samples * sizeof(std::int16_t));
      },
      [](const StreamError&) {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_TRUE(wait_for([&] { return log->periods.load() >= 200; }, 60s));
  // Compared before reset(), because taking the stream down is not part of the loop being
  // measured.
  EXPECT_EQ(alloc_guard::audio_section_violations(), log->violations_at_first.load())
      << "the playback loop allocated or freed";
  stream->reset();
}

TEST(AlsaHostTest, ListsConfiguredOutputsAndReadsTheirFormats) {
  test_support::alsa_test_dir();
  auto host = alsa_host();
  auto devices = host->output_devices();
  ASSERT_TRUE(devices.has_value());
  std::vector<std::string> names;
  for (auto& d : *devices) names.push_back(*d->name());
  EXPECT_NE(std::find(names.begin(), names.end(), "null"), names.end());
  // `test_file` is listed because its definition carries a hint block with `show on`. Without the
  // hint it could be opened by name but would not be enumerated.
  EXPECT_NE(std::find(names.begin(), names.end(), "test_file"), names.end());

  auto device = select_output_device(*host, std::string("null"));
  ASSERT_TRUE(device.has_value());
  auto def = (*device)->default_output_config();
  ASSERT_TRUE(def.has_value()) << def.error().display();
  EXPECT_EQ(def->sample_format, SampleFormat::F32);
  EXPECT_EQ(def->channels, 2u);
  EXPECT_EQ(def->sample_rate, 48000u);
  auto ranges = (*device)->supported_output_configs();
  ASSERT_TRUE(ranges.has_value());
  // 44100 differs from the default rate of 48000, so this shows that the ranges offer more than
  // the default configuration.
  const bool has_s16_stereo = std::any_of(ranges->begin(), ranges->end(), [](const auto& r) {
    return r.sample_format == SampleFormat::I16 && r.channels == 2 && r.spans(44100);
  });
  EXPECT_TRUE(has_s16_stereo);

  auto missing = select_output_device(*host, std::string("no_such_device"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("output device not found: no_such_device; available "
                                          "output devices: "))
      << missing.error();
}

}  // namespace
}  // namespace audio_device_core::alsa_stream_test

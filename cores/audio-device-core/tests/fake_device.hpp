// A scriptable device layer for the output-stream tests: devices with chosen names and
// configurations, streams that refuse chosen buffer sizes, and a callback thread that
// calls the data callback at a chosen pace with chosen timing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio-device-core/device_layer.hpp"
#include "audio-device-core/priority_request.hpp"

namespace audio_device_core::test_support {

// Written by the owner thread and the callback thread while a test reads it. The mutex guards only
// build_attempts; the other fields are atomics, so they can be polled without it.
struct FakeStreamLog {
  std::mutex mutex;
  std::vector<BufferSize> build_attempts;
  std::atomic<ThreadId> callback_thread{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<bool> stream_dropped{false};
};

// One instance is shared by the test, the host, its devices and their streams, and it has no lock
// of its own. A test therefore fills it in before the output starts and afterwards reads only the
// log.
struct FakeDeviceSetup {
  std::optional<std::string> name = "fake";  // none: the name cannot be read
  std::expected<OutputFormat, DeviceError> default_config =
      OutputFormat{SampleFormat::F32, 2, 48000, BufferRange{16, 4096}};
  std::expected<std::vector<OutputFormatRange>, DeviceError> ranges =
      std::vector<OutputFormatRange>{};
  bool refuse_fixed = false;
  bool refuse_default = false;
  std::string play_error;                   // non-empty: play() fails with it
  std::uint32_t default_buffer_frames = 1024;
  std::function<void()> before_default_config;  // runs on the owner thread, may block
  // Callback thread: `callback_frames` frames every `interval` (0: as fast as it can).
  std::uint32_t callback_frames = 512;
  // One period of 512 frames at 48000 Hz: 512 / 48000 s is about 10667 us.
  std::chrono::microseconds interval{10667};
  std::shared_ptr<FakeStreamLog> log = std::make_shared<FakeStreamLog>();
};

// Its callback thread exists only after a successful play(), so a stream that was built but never
// played makes no callbacks and has nothing to join.
class FakeStream final : public OutputStream {
 public:
  FakeStream(std::shared_ptr<FakeDeviceSetup> setup, StreamConfig config, SampleFormat format,
             DataCallback data, ErrorCallback error)
      : setup_(std::move(setup)), config_(config), format_(format), data_(std::move(data)),
        error_(std::move(error)) {}
  // The order carries a promise: the thread is told to stop and joined before stream_dropped is
  // set, so whoever sees the flag knows that no callback can follow. The join can take up to one
  // interval, because the sleep between callbacks is not interrupted.
  ~FakeStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    setup_->log->stream_dropped.store(true);
  }
  std::expected<void, DeviceError> play() override {
    // A scripted failure returns before the thread is created, so the data callback never runs.
    if (!setup_->play_error.empty()) {
      return std::unexpected(DeviceError{DeviceErrorKind::Backend, setup_->play_error});
    }
    // The count covers all channels: 512 frames on 2 channels give 1024 samples.
    const std::size_t samples =
        static_cast<std::size_t>(buffer_frames()) * config_.channels;
    storage_.assign(samples, 0);
    thread_ = std::thread([this, samples] {
      // Stored before the first callback, so a test that has seen a callback can rely on the id. 0
      // stands for an id that could not be read.
      setup_->log->callback_thread.store(current_thread_id().value_or(0));
      while (!stop_.load()) {
        const auto now = std::chrono::steady_clock::now();
        // The same storage is handed over each time, with a playback time fixed at 5 ms after the
        // callback.
        data_(DeviceBuffer{storage_.data(), samples, format_},
              CallbackTiming{now, now + std::chrono::milliseconds(5)});
        // Counted after data_ returns, so a count of 3 means three finished callbacks.
        setup_->log->callbacks.fetch_add(1);
        if (setup_->interval.count() > 0) std::this_thread::sleep_for(setup_->interval);
      }
    });
    return {};
  }
  // A fixed size is taken as asked, and a default-sized stream reports the scripted size. That
  // difference lets a test tell which of the two attempts succeeded.
  std::uint32_t buffer_frames() const noexcept override {
    return config_.buffer_size.fixed_frames.value_or(setup_->default_buffer_frames);
  }
  std::uint64_t xrun_count() const noexcept override { return 0; }
  void raise(const StreamError& e) { error_(e); }

 private:
  std::shared_ptr<FakeDeviceSetup> setup_;
  StreamConfig config_;
  SampleFormat format_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<std::uint64_t> storage_;  // 8-byte samples fit every format
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FakeDevice final : public OutputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeDeviceSetup> setup) : setup_(std::move(setup)) {}
  std::expected<std::string, DeviceError> name() const override {
    if (!setup_->name) return std::unexpected(DeviceError{DeviceErrorKind::Backend, "no name"});
    return *setup_->name;
  }
  std::expected<OutputFormat, DeviceError> default_output_config() const override {
    if (setup_->before_default_config) setup_->before_default_config();
    return setup_->default_config;
  }
  std::expected<std::vector<OutputFormatRange>, DeviceError> supported_output_configs()
      const override {
    return setup_->ranges;
  }
  std::expected<std::unique_ptr<OutputStream>, DeviceError> build_output_stream(
      const StreamConfig& config, SampleFormat format, DataCallback data,
      ErrorCallback error) override {
    {
      // Logged before either refusal, so refused attempts appear too: with refuse_fixed, a fixed
      // attempt followed by a default one leaves two entries in that order.
      std::lock_guard lock(setup_->log->mutex);
      setup_->log->build_attempts.push_back(config.buffer_size);
    }
    const bool fixed = config.buffer_size.fixed_frames.has_value();
    if (fixed && setup_->refuse_fixed) {
      return std::unexpected(DeviceError{DeviceErrorKind::Unsupported, "fixed size refused"});
    }
    if (!fixed && setup_->refuse_default) {
      return std::unexpected(DeviceError{DeviceErrorKind::Unsupported, "default size refused"});
    }
    return std::make_unique<FakeStream>(setup_, config, format, std::move(data), std::move(error));
  }

 private:
  std::shared_ptr<FakeDeviceSetup> setup_;
};

// Creates new device objects on every call, but devices made from one setup share it and its log,
// so the test sees what happens on any of them.
class FakeHost final : public AudioHost {
 public:
  std::shared_ptr<FakeDeviceSetup> default_device;  // null: none
  std::vector<std::shared_ptr<FakeDeviceSetup>> devices;
  std::optional<DeviceError> enumeration_error;
  std::function<void()> on_destroy;

  // Runs when the last owner lets go of the host, which lets a test learn that a detached worker
  // has finished with it.
  ~FakeHost() override {
    if (on_destroy) on_destroy();
  }
  std::unique_ptr<OutputDevice> default_output_device() override {
    if (!default_device) return nullptr;
    return std::make_unique<FakeDevice>(default_device);
  }
  // An enumeration error takes the place of the whole list; otherwise the devices come in the
  // order of the vector, and an empty vector gives an empty list rather than an error.
  std::expected<std::vector<std::unique_ptr<OutputDevice>>, DeviceError> output_devices() override {
    if (enumeration_error) return std::unexpected(*enumeration_error);
    std::vector<std::unique_ptr<OutputDevice>> out;
    for (const auto& setup : devices) out.push_back(std::make_unique<FakeDevice>(setup));
    return out;
  }
};

inline std::shared_ptr<FakeDeviceSetup> named_device(std::string name) {
  auto setup = std::make_shared<FakeDeviceSetup>();
  setup->name = std::move(name);
  return setup;
}

}  // namespace audio_device_core::test_support

namespace audio_device_core::test_support {

// Polls `done` every 2 ms for up to a minute (a hang guard; a loaded machine may be slow).
inline bool wait_until_true(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is tested before the time limit, so it is evaluated at least once, and false is
  // returned only after a failed test.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace audio_device_core::test_support

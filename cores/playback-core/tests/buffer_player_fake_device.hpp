// Test stand-ins for the buffer player: a device layer whose stream is driven by hand
// (the test's thread calls the data callback, so it plays the callback thread), a wait
// clock that moves only when told, and a PCM source that can hold the first reader.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio-device-core/device_layer.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "playback-core/playback_types.hpp"
#include "sync-core/thread_channel.hpp"

namespace playback_core::test_support {

namespace adc = audio_device_core;

// A one-shot gate: `wait` blocks until `open`; `entered` tells that someone waits.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (up to a minute) until someone is held at the gate.
  bool await_entered() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// The device and the hand-driven stream it builds.
class PumpedDevice {
 public:
  static constexpr std::size_t kMaxFrames = 4096;

  std::string name = "fake";
  adc::OutputFormat format{adc::SampleFormat::F32, 2, 48000, adc::BufferRange{16, 4096}};
  bool refuse_builds = false;             // every build fails with "refused"
  std::shared_ptr<Gate> selection_gate;   // held when the owner thread asks for the device

  // Calls the playing stream's data callback once for `frames` frames (at most kMaxFrames)
  // of interleaved f32 samples; false when no stream plays. The calling thread acts as the
  // device's callback thread.
  bool pump(std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!data_) return false;
    const auto now = std::chrono::steady_clock::now();
    data_(adc::DeviceBuffer{samples_.data(), frames * format.channels, adc::SampleFormat::F32},
          adc::CallbackTiming{now, now + std::chrono::milliseconds(5)});
    return true;
  }
  // Interleaved samples of the last pump (read on the pumping thread).
  const std::vector<float>& samples() const { return samples_; }
  float left(std::size_t frame) const { return samples_[frame * format.channels]; }

  // Calls the playing stream's error callback; false when no stream plays.
  bool raise(adc::StreamError error) {
    std::lock_guard lock(mutex_);
    if (!error_) return false;
    error_(error);
    return true;
  }

  int streams_played() const { return played_.load(std::memory_order_acquire); }
  int streams_alive() const { return alive_.load(std::memory_order_acquire); }

 private:
  friend class PumpedStream;
  std::mutex mutex_;
  adc::DataCallback data_;
  adc::ErrorCallback error_;
  std::vector<float> samples_ = std::vector<float>(kMaxFrames * 8, 0.0f);
  std::atomic<int> played_{0};
  std::atomic<int> alive_{0};
};

class PumpedStream final : public adc::OutputStream {
 public:
  PumpedStream(std::shared_ptr<PumpedDevice> device, adc::DataCallback data,
               adc::ErrorCallback error, std::uint32_t frames)
      : device_(std::move(device)),
        data_(std::move(data)),
        error_(std::move(error)),
        frames_(frames) {
    device_->alive_.fetch_add(1, std::memory_order_acq_rel);
  }
  ~PumpedStream() override {
    adc::DataCallback data;
    adc::ErrorCallback error;
    {
      // After this no pump reaches the callbacks; they are destroyed here, on the owner thread.
      std::lock_guard lock(device_->mutex_);
      data = std::move(device_->data_);
      error = std::move(device_->error_);
      device_->data_ = nullptr;
      device_->error_ = nullptr;
    }
    device_->alive_.fetch_sub(1, std::memory_order_acq_rel);
  }
  std::expected<void, adc::DeviceError> play() override {
    std::lock_guard lock(device_->mutex_);
    device_->data_ = std::move(data_);
    device_->error_ = std::move(error_);
    device_->played_.fetch_add(1, std::memory_order_acq_rel);
    return {};
  }
  std::uint32_t buffer_frames() const noexcept override { return frames_; }
  std::uint64_t xrun_count() const noexcept override { return 0; }

 private:
  std::shared_ptr<PumpedDevice> device_;
  adc::DataCallback data_;
  adc::ErrorCallback error_;
  std::uint32_t frames_;
};

class PumpedOutputDevice final : public adc::OutputDevice {
 public:
  explicit PumpedOutputDevice(std::shared_ptr<PumpedDevice> device) : device_(std::move(device)) {}
  std::expected<std::string, adc::DeviceError> name() const override { return device_->name; }
  std::expected<adc::OutputFormat, adc::DeviceError> default_output_config() const override {
    return device_->format;
  }
  std::expected<std::vector<adc::OutputFormatRange>, adc::DeviceError> supported_output_configs()
      const override {
    return std::vector<adc::OutputFormatRange>{};
  }
  std::expected<std::unique_ptr<adc::OutputStream>, adc::DeviceError> build_output_stream(
      const adc::StreamConfig& config, adc::SampleFormat, adc::DataCallback data,
      adc::ErrorCallback error) override {
    if (device_->refuse_builds) {
      return std::unexpected(adc::DeviceError{adc::DeviceErrorKind::Unsupported, "refused"});
    }
    return std::make_unique<PumpedStream>(device_, std::move(data), std::move(error),
                                          config.buffer_size.fixed_frames.value_or(512));
  }

 private:
  std::shared_ptr<PumpedDevice> device_;
};

// A host with one device (or none). `on_destroy` runs when the last owner lets it go.
class PumpedHost final : public adc::AudioHost {
 public:
  explicit PumpedHost(std::shared_ptr<PumpedDevice> device) : device_(std::move(device)) {}
  ~PumpedHost() override {
    if (on_destroy) on_destroy();
  }
  std::function<void()> on_destroy;
  std::unique_ptr<adc::OutputDevice> default_output_device() override {
    if (!device_) return nullptr;
    if (device_->selection_gate) device_->selection_gate->wait();
    return std::make_unique<PumpedOutputDevice>(device_);
  }
  std::expected<std::vector<std::unique_ptr<adc::OutputDevice>>, adc::DeviceError> output_devices()
      override {
    std::vector<std::unique_ptr<adc::OutputDevice>> out;
    if (device_) out.push_back(std::make_unique<PumpedOutputDevice>(device_));
    return out;
  }

 private:
  std::shared_ptr<PumpedDevice> device_;
};

// Time stands still until `advance`; waits sleep in short real slices meanwhile. A test
// moves time only once `await_waiter` has seen a timed receive wait here: its deadline is
// fixed by then, so the move cannot land before it and be missed.
class ManualClock final : public sync_core::WaitClock {
 public:
  adc::MonotonicTime now() noexcept override {
    return base_ + std::chrono::nanoseconds(offset_ns_.load(std::memory_order_acquire));
  }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  adc::MonotonicTime deadline) override {
    if (now() >= deadline) return;
    {
      std::lock_guard waiting(waiters_mutex_);
      waited_ = true;
    }
    waiters_cv_.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  void advance(std::chrono::nanoseconds by) {
    offset_ns_.fetch_add(by.count(), std::memory_order_acq_rel);
  }
  // Waits (up to a minute) until some receive has waited on this clock.
  bool await_waiter() {
    std::unique_lock lock(waiters_mutex_);
    return waiters_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return waited_; });
  }

 private:
  adc::MonotonicTime base_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ns_{0};
  std::mutex waiters_mutex_;
  std::condition_variable waiters_cv_;
  bool waited_ = false;
};

// A source whose first reader waits at `gate` (the factory reads it while preparing).
class GatedSource final : public PcmSource {
 public:
  GatedSource(pcm_core::AudioBuffer buffer, std::shared_ptr<Gate> gate)
      : buffer_(std::move(buffer)), gate_(std::move(gate)) {}
  const pcm_core::AudioBuffer& buffer() const noexcept override {
    if (!passed_.exchange(true)) gate_->wait();
    return buffer_;
  }

 private:
  pcm_core::AudioBuffer buffer_;
  std::shared_ptr<Gate> gate_;
  mutable std::atomic<bool> passed_{false};
};

}  // namespace playback_core::test_support

// The callback thread of an ALSA stream, for playback and capture alike: it waits on the
// PCM and a stop eventfd, recovers underruns, overruns and suspends, and moves one period
// at a time between the PCM and the stream's data callback.
//
// Everything the thread touches is allocated before start(); the loop itself makes no
// allocation, takes no lock and waits only in poll (but for a test's planted sleep, below).
// Destroying the loop stops the thread, joins it and drops the PCM, so no callback runs once
// the destructor has returned.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <thread>
#include <vector>

#include "alsa_common.hpp"
#include "audio-device-core/device_layer.hpp"
#include "audio-device-core/input_device.hpp"

namespace audio_device_core::alsa {

// Set to a number of milliseconds, it makes a playback callback sleep that long once, five
// seconds into its stream: a gap the program makes, for the tests that must tell it from the
// machine's. Read once as the stream is built; unset, nothing changes.
inline constexpr const char* kTestSleepVariable = "MERROW_TEST_CALLBACK_SLEEP_MS";

struct StreamShape {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;  // Hz
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
};

class StreamLoop {
 public:
  // Playback: each period is filled by `data`, then written.
  StreamLoop(PcmHandle pcm, const StreamShape& shape, DataCallback data, ErrorCallback error);
  // Capture: each period is read, then handed to `data`.
  StreamLoop(PcmHandle pcm, const StreamShape& shape, InputDataCallback data,
             ErrorCallback error);
  ~StreamLoop();
  StreamLoop(const StreamLoop&) = delete;
  StreamLoop& operator=(const StreamLoop&) = delete;

  // The stop eventfd and the poll set; called once, before start().
  std::expected<void, DeviceError> init();
  // Starts the callback thread (a capture PCM is started first); a second call does nothing.
  std::expected<void, DeviceError> start();

  snd_pcm_uframes_t period() const noexcept { return shape_.period; }
  snd_pcm_uframes_t buffer() const noexcept { return shape_.buffer; }
  std::uint64_t xrun_count() const noexcept { return xruns_.load(std::memory_order_relaxed); }

 private:
  enum class Step { Continue, Stop };

  StreamLoop(PcmHandle pcm, Direction direction, const StreamShape& shape, ErrorCallback error);

  void run() noexcept;
  Step wait() noexcept;
  Step handle(int err) noexcept;
  Step transfer_period(snd_pcm_uframes_t avail) noexcept;
  Step play_period(snd_pcm_uframes_t avail) noexcept;
  Step capture_period() noexcept;

  PcmHandle pcm_;
  Direction direction_;
  StreamShape shape_;
  DataCallback play_data_;
  InputDataCallback capture_data_;
  ErrorCallback error_;
  std::vector<std::uint64_t> buffer_;  // one period, 8-byte aligned for every format
  std::vector<pollfd> fds_;            // the stop eventfd first, then the PCM's
  int stop_fd_ = -1;
  // Set before the eventfd is written; the loop tests it each pass without a syscall.
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> xruns_{0};
  // A fault the playback tests plant to show they catch it (kTestSleepVariable): the callback
  // sleeps this long, once, when so many frames have played. Zero: never.
  std::uint32_t test_sleep_ms_ = 0;
  std::uint64_t test_sleep_at_ = 0;
  std::uint64_t played_ = 0;
  std::thread thread_;
};

}  // namespace audio_device_core::alsa

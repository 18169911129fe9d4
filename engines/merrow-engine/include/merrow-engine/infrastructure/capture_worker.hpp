// The microphone recorder: one mono take from the default input device, written as a WAV
// file that the application then imports.
//
// Two threads per recording: the stream thread owns the input stream (its callbacks run on
// the device layer's own thread) and the recorder thread "merrow-mic" collects the blocks.
// The device callback never blocks, allocates or locks: it converts each block into one of
// 128 preallocated slots of a single-producer ring, and counts a block it finds no room for
// as dropped. The recorder mixes each frame down to mono (the sum of its finite samples over
// the channel count, clamped to -1..1), publishes length and level, and stops after 600
// seconds or when asked. Stopping joins the stream thread first and then drains what is
// still queued, so the end of a take is never lost. A stream error does not throw the take
// away: it is reported beside the written take (only a take too short to keep turns it
// into the failure).
//
// Threads: the GUI thread starts, polls (capture_snapshot, capture_worker_take) and stops
// (stop_capture_worker, which never waits: closing the device and writing the file happen on
// the recorder thread, which asks for a repaint once its result can be taken).
// finish_capture_worker waits for all of that and is for when the caller must have the result
// at once (at exit; dropping the handle does the same). The shared state's lock is held only
// for short copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio-device-core/input_device.hpp"

namespace merrow_engine {

inline constexpr std::string_view kCaptureActiveText = "microphone recording is already active";
inline constexpr std::string_view kNoInputDeviceText = "no microphone input device available";
inline constexpr std::string_view kCaptureThreadExitedText =
    "Linux audio capture thread exited unexpectedly";
inline constexpr std::string_view kCapturePanickedText = "microphone capture worker panicked";

inline constexpr std::uint32_t kCaptureDefaultRate = 48000;
inline constexpr std::uint64_t kCaptureMaxSeconds = 600;
inline constexpr std::uint64_t kCaptureMinFrames = 256;
inline constexpr std::size_t kCaptureQueueBlocks = 128;
inline constexpr std::size_t kCaptureSlotSamples = 8192;  // a larger device block takes several

struct CaptureSnapshot {
  std::optional<std::string> message;  // the first stream error of the current recording
  double seconds = 0.0;
  float level = 0.0f;                  // peak of the last block, 0..=1
  std::uint32_t sample_rate = 0;
  bool active = false;
  std::uint64_t dropped_blocks = 0;    // blocks the device delivered into a full queue
};

struct CaptureState {
  mutable std::mutex lock;
  CaptureSnapshot values;  // guarded by lock
};

struct CaptureResult {
  enum class Kind : std::uint8_t { Written, NoTake, Failed };
  Kind kind = Kind::NoTake;
  std::filesystem::path path;               // Written
  std::optional<std::string> stream_error;  // Written: the error reported beside the take
  std::uint64_t dropped_blocks = 0;         // Written, NoTake
  std::string failure;                      // Failed
};

struct CaptureRecording;  // the running recording's threads and shared parts

// The application's handle. Dropping it finishes a running recording and drops its result.
class CaptureHandle {
 public:
  explicit CaptureHandle(std::shared_ptr<audio_device_core::InputHost> host);
  CaptureHandle(const CaptureHandle&) = delete;
  CaptureHandle& operator=(const CaptureHandle&) = delete;
  ~CaptureHandle();

  const std::shared_ptr<CaptureState>& state() const noexcept { return state_; }

 private:
  friend std::expected<void, std::string> start_capture_worker(CaptureHandle&,
                                                               const std::filesystem::path&,
                                                               std::function<void()>);
  friend bool capture_is_active(const CaptureHandle&);
  friend std::optional<CaptureResult> capture_worker_take(CaptureHandle&);
  friend CaptureResult finish_capture_worker(CaptureHandle&);
  friend void stop_capture_worker(CaptureHandle&);

  std::shared_ptr<audio_device_core::InputHost> host_;
  std::shared_ptr<CaptureState> state_;
  std::unique_ptr<CaptureRecording> recording_;
};

// A handle without a recording over the ALSA input host.
std::unique_ptr<CaptureHandle> capture_state_new();
// The same over another host (tests put a fake device behind it).
std::unique_ptr<CaptureHandle> capture_state_new(std::shared_ptr<audio_device_core::InputHost> host);

// Starts a recording into `output` (a ".wav" path; an existing file is not replaced). A
// finished recording's uncollected result is dropped first. Failures: kCaptureActiveText,
// the stream thread's report ("no microphone input device available", "microphone config
// unavailable: ...", "unsupported microphone sample format: ...", "could not open
// microphone stream: ...", "could not start microphone: ..."), kCaptureThreadExitedText,
// "could not spawn Linux audio capture thread: ..." and "could not spawn capture worker: ...".
std::expected<void, std::string> start_capture_worker(CaptureHandle& handle,
                                                      const std::filesystem::path& output,
                                                      std::function<void()> repaint);

// A recording was started, its recorder has not finished and the state says active.
bool capture_is_active(const CaptureHandle& handle);

CaptureSnapshot capture_snapshot(const CaptureState& state);

// The result of a recording that has ended (stopped, or by the time limit), once; none while
// it runs or when nothing is pending.
std::optional<CaptureResult> capture_worker_take(CaptureHandle& handle);

// Asks the recording to stop and returns at once; its result then comes from
// capture_worker_take. Nothing happens without a recording.
void stop_capture_worker(CaptureHandle& handle);

// Stops the recording, waits for it and returns its result (NoTake without a recording).
CaptureResult finish_capture_worker(CaptureHandle& handle);

}  // namespace merrow_engine

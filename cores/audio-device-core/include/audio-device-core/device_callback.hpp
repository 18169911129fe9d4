// The data callback of an output stream: it claims the callback state the audio-owner
// thread left for it, runs the playback-clock watch, cuts the device buffer into chunks
// of at most the render-buffer length, renders each chunk (stamped with the instant it
// will be heard) and maps the stereo frames onto the device's channels in its sample
// format.
//
// Real-time rules: everything here runs on the device's callback thread and never
// allocates, frees, locks or waits. The first callback claims the state and reads the
// thread's id for the clock watch; every callback then renders through the marked
// (MERROW_NONBLOCKING) path, whose only system call is reading the monotonic clock. The
// verdict goes to the audio-owner thread through one atomic store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio-device-core/device_layer.hpp"
#include "audio-device-core/priority_request.hpp"
#include "audio-device-core/sample_convert.hpp"
#include "sync-core/nonblocking.hpp"

namespace audio_device_core {

// What the data callback renders with: the player's mixer (track player) or mixer plus
// cue (audition). Called on the callback thread only.
class BlockRenderer {
 public:
  virtual ~BlockRenderer() = default;
  // Renders min(left.size(), right.size()) frames; `device_time` is when the first of them
  // will be heard (none when unknown). Must not allocate, free or wait.
  virtual void render(std::optional<MonotonicTime> device_time, std::span<float> left,
                      std::span<float> right) noexcept = 0;
};

// A BlockRenderer over a renderer value R and a callable
// `render(R&, std::optional<MonotonicTime>, std::span<float>, std::span<float>)`.
template <class R, class RenderFn>
class RendererAdapter final : public BlockRenderer {
 public:
  RendererAdapter(R renderer, RenderFn fn) : renderer_(std::move(renderer)), fn_(std::move(fn)) {}
  void render(std::optional<MonotonicTime> device_time, std::span<float> left,
              std::span<float> right) noexcept override {
    fn_(renderer_, device_time, left, right);
  }
  R& renderer() noexcept { return renderer_; }

 private:
  R renderer_;
  RenderFn fn_;
};

template <class R, class RenderFn>
std::unique_ptr<BlockRenderer> make_block_renderer(R renderer, RenderFn fn) {
  return std::make_unique<RendererAdapter<R, RenderFn>>(std::move(renderer), std::move(fn));
}

// The playback-clock verdict the callback hands to the audio-owner thread.
struct ClockVerdict {
  bool clock = false;                  // false: samples consumed without a playback clock
  std::optional<ThreadId> thread_id;   // with a clock: the callback thread, if it could be had
  friend bool operator==(const ClockVerdict&, const ClockVerdict&) = default;
};

// Written once by the callback, taken by the audio-owner thread, which polls it: neither
// side locks or waits. The verdict is stored before the release of `state_`, and read
// after its acquire.
class VerdictSlot {
 public:
  // Callback side, at most once per slot: publishes `verdict`.
  void deliver(const ClockVerdict& verdict) noexcept MERROW_NONBLOCKING;
  // Owner side: the delivered verdict the first time it is asked for after the delivery;
  // none before and after.
  std::optional<ClockVerdict> take() noexcept;
  // Whether a delivered verdict waits to be taken.
  bool holds_verdict() const noexcept;

 private:
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kDelivered = 1;
  static constexpr std::uint8_t kTaken = 2;
  std::atomic<std::uint8_t> state_{kEmpty};
  ClockVerdict verdict_;
};

inline constexpr std::uint8_t kNoClock = 0;
inline constexpr std::uint8_t kClock = 1;
inline constexpr std::uint8_t kUndecided = 2;

// Decides whether the device consumes samples in real time: two consecutive windows of
// at least 100 ms and 4 callbacks must agree. A window takes up to twice its length (at
// least two callbacks) as a clock; a window over that by no more than the rest of the
// device's buffer is not judged.
struct ClockWatch {
  std::optional<MonotonicTime> window_start;
  std::uint64_t frames_in_window = 0;
  std::uint64_t largest_callback = 0;
  std::uint64_t callbacks_in_window = 0;
  // The device's buffer: a device with a clock takes that much at once beyond it when it
  // starts (a sound server may pull ahead as it begins to play). A window over the limit
  // by no more than what is left of it judges nothing and spends it.
  std::uint64_t device_buffer = 0;
  std::uint8_t window_verdict = kUndecided;  // the previous window's judgement
  std::uint8_t verdict = kUndecided;         // final
  // The callback thread, read once when the data callback claims its state (a system
  // call, so never on the steady path); none when it could not be had.
  std::optional<ThreadId> thread_id;
  std::shared_ptr<VerdictSlot> slot;
};

// One step of the watch for a callback of `frames` frames at `rate` Hz, made at `now`.
// A clock verdict carries the watch's thread id. False once the verdict is delivered
// into the slot (or there is no slot): the caller drops the watch then.
bool run_clock_watch(ClockWatch& watch, std::uint64_t frames, std::uint32_t rate,
                     MonotonicTime now) noexcept MERROW_NONBLOCKING;

// The callback instant plus the device's delay; none when the delay is absent, negative
// or longer than 2 s (exactly 2 s counts), or the sum overflows.
std::optional<MonotonicTime> playback_instant(MonotonicTime callback,
                                              std::optional<std::chrono::nanoseconds> delay) noexcept
    MERROW_NONBLOCKING;

// The value of device channel `channel` of `channels` for a stereo frame: the mean on a
// mono device, left and right on channels 0 and 1, 0 beyond. Not finite gives 0; the
// result is clamped to -1..1.
float map_output_channel(std::uint64_t channel, std::uint64_t channels, float left,
                         float right) noexcept MERROW_NONBLOCKING;

// Everything the callback owns once it has claimed it. Built by the audio-owner thread.
struct CallbackState {
  std::unique_ptr<BlockRenderer> renderer;
  std::optional<ClockWatch> watch;
  std::vector<float> left;   // render buffers, buffer_frames long, allocated up front
  std::vector<float> right;
  std::uint64_t channels = 1;
  std::uint64_t buffer_frames = 0;  // chunk limit in frames
};

// Where the audio-owner thread leaves the state for the first callback to claim.
struct CallbackHandover {
  std::atomic<bool> claimed{false};
  std::optional<CallbackState> state;  // moved out by the claim
};

// Fills one device buffer of samples of type T (steps: clock watch, chunked render,
// channel mapping, conversion; silence where nothing is rendered). `playback` is when
// the first frame will be heard.
template <DeviceSample T>
void fill_output_buffer(std::span<T> out, CallbackState& state,
                        std::optional<MonotonicTime> playback,
                        std::uint32_t rate) noexcept MERROW_NONBLOCKING;

template <DeviceSample T>
void fill_silence(std::span<T> out) noexcept MERROW_NONBLOCKING {
  for (T& s : out) s = silence_sample<T>();
}

// The data callback of one sample format: claims the state once, then fills each buffer.
template <DeviceSample T>
class FormatCallback {
 public:
  FormatCallback(std::shared_ptr<CallbackHandover> handover, std::uint32_t rate)
      : handover_(std::move(handover)), rate_(rate) {}

  // Until it holds the state, tries to claim it (and then reads the thread's id for the
  // clock watch); then renders.
  void operator()(std::span<T> out, const CallbackTiming& timing) noexcept {
    if (!state_ && handover_) claim();
    render(out, timing);
  }
  // The steady path: fills `out` from the claimed state, or with silence without one.
  void render(std::span<T> out, const CallbackTiming& timing) noexcept MERROW_NONBLOCKING;
  // Whether this callback holds the state (claimed it).
  bool holds_state() const noexcept { return state_.has_value(); }

 private:
  void claim() noexcept;

  std::optional<CallbackState> state_;
  std::shared_ptr<CallbackHandover> handover_;
  std::uint32_t rate_;
};

// The layer's DataCallback for `format`, holding the handover and the stream's rate.
DataCallback make_data_callback(SampleFormat format, std::shared_ptr<CallbackHandover> handover,
                                std::uint32_t rate);

#define AUDIO_DEVICE_CORE_EXTERN(T)                                                        \
  extern template void fill_output_buffer<T>(std::span<T>, CallbackState&,                 \
                                             std::optional<MonotonicTime>,                 \
                                             std::uint32_t) noexcept MERROW_NONBLOCKING;   \
  extern template class FormatCallback<T>;
AUDIO_DEVICE_CORE_EXTERN(std::int8_t)
AUDIO_DEVICE_CORE_EXTERN(std::int16_t)
AUDIO_DEVICE_CORE_EXTERN(std::int32_t)
AUDIO_DEVICE_CORE_EXTERN(std::int64_t)
AUDIO_DEVICE_CORE_EXTERN(std::uint8_t)
AUDIO_DEVICE_CORE_EXTERN(std::uint16_t)
AUDIO_DEVICE_CORE_EXTERN(std::uint32_t)
AUDIO_DEVICE_CORE_EXTERN(std::uint64_t)
AUDIO_DEVICE_CORE_EXTERN(float)
AUDIO_DEVICE_CORE_EXTERN(double)
#undef AUDIO_DEVICE_CORE_EXTERN

}  // namespace audio_device_core

/*
 * Fills playback buffers from a stereo renderer, in whichever sample format the device takes, and
 * meanwhile measures whether the device paces its callbacks like a real clock. make_data_callback
 * turns the runtime format into a FormatCallback, whose claim moves the CallbackState out of the
 * shared handover onto the callback thread. From then on render passes each buffer to
 * fill_output_buffer, which renders in chunks through preallocated scratch and converts sample by
 * sample. The clock watch runs at the head of that function until it delivers one verdict through
 * a VerdictSlot, which another thread polls.
 */
#include "audio-device-core/device_callback.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_device_core {

using namespace std::chrono_literals;

// The verdict is written first and published by the release store; with the order reversed, take
// could read a half-written verdict.
void VerdictSlot::deliver(const ClockVerdict& verdict) noexcept MERROW_NONBLOCKING {
  verdict_ = verdict;
  state_.store(kDelivered, std::memory_order_release);
}

// Gives the verdict out once: after kTaken, later polls get nullopt again. The load and the store
// are separate steps, so this relies on a single taking thread.
std::optional<ClockVerdict> VerdictSlot::take() noexcept {
  if (state_.load(std::memory_order_acquire) != kDelivered) return std::nullopt;
  // The callback delivers once and never touches the slot again: no race on the fields.
  const ClockVerdict verdict = verdict_;
  state_.store(kTaken, std::memory_order_relaxed);
  return verdict;
}

// True only between deliver and take; it consumes nothing.
bool VerdictSlot::holds_verdict() const noexcept {
  return state_.load(std::memory_order_acquire) == kDelivered;
}

// Returns true while still judging and false once the verdict is handed over. Frames are counted
// over windows, and a judgement becomes final only when it equals the one kept from the last
// window that judged, so a single odd window decides nothing.
bool run_clock_watch(ClockWatch& w, std::uint64_t frames, std::uint32_t rate,
                     MonotonicTime now) noexcept MERROW_NONBLOCKING {
  if (w.verdict == kUndecided) {
    if (!w.window_start) w.window_start = now;
    const auto elapsed = now - *w.window_start;
    // A window closes at the first callback that finds both 100 ms gone and four callbacks
    // counted; large buffers therefore stretch it. The closing callback's frames belong to the
    // next window.
    if (elapsed < 100ms || w.callbacks_in_window < 4) {
      w.callbacks_in_window += 1;
      w.frames_in_window += frames;
      w.largest_callback = std::max(w.largest_callback, frames);
      return true;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double expected = static_cast<double>(rate) * seconds;
    // At 48000 Hz over 100 ms, 4800 frames are expected; with callbacks of 512 the slack is
    // max(1024, 4800), so up to 9600 frames still pass as a clock. The double-callback term
    // matters when callbacks are large for the window.
    const double slack = std::max(2.0 * static_cast<double>(w.largest_callback), expected);
    const double excess = static_cast<double>(w.frames_in_window) - (expected + slack);
    // With 4096 frames of device buffer left, 12000 frames in that same window exceed the limit by
    // 2400: the window is excused and 1696 frames of allowance remain. With no allowance left, an
    // excess is judged at once.
    const bool within_buffer = excess > 0.0 && excess <= static_cast<double>(w.device_buffer);
    // The device's buffer, taken at once: that window judges nothing, and what it took is
    // spent, so a device without a clock is still found a few windows later.
    if (within_buffer) w.device_buffer -= static_cast<std::uint64_t>(excess);
    const std::uint8_t judgement = excess <= 0.0 ? kClock : kNoClock;
    if (!within_buffer && judgement == w.window_verdict) {
      w.verdict = judgement;
    } else {
      // An excused window leaves the kept judgement alone, so the windows before and after it can
      // still agree.
      if (!within_buffer) w.window_verdict = judgement;
      w.window_start = now;
      w.callbacks_in_window = 1;
      w.frames_in_window = frames;
      w.largest_callback = frames;
      return true;
    }
  }

  // The thread id goes only with a positive verdict, as the worker uses it solely to raise that
  // thread's priority.
  ClockVerdict verdict;
  verdict.clock = w.verdict == kClock;
  if (verdict.clock) verdict.thread_id = w.thread_id;
  if (w.slot) w.slot->deliver(verdict);
  // Calling again after this would deliver a second time, so the caller must drop the watch on
  // false.
  return false;
}

// Places the device's delay on the steady clock. A missing or negative delay, or one above 2 s,
// gives no instant rather than a wrong one; exactly 2 s is accepted.
std::optional<MonotonicTime> playback_instant(MonotonicTime callback,
                                              std::optional<std::chrono::nanoseconds> delay) noexcept
    MERROW_NONBLOCKING {
  if (!delay || *delay < 0ns || *delay > 2s) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(callback.time_since_epoch().count(), delay->count(), &sum)) {
    return std::nullopt;
  }
  return MonotonicTime(MonotonicTime::duration(sum));
}

// One channel gets the average (0.8 and 0.4 give 0.6); otherwise the first two get left and right,
// and further channels stay at zero.
float map_output_channel(std::uint64_t channel, std::uint64_t channels, float left,
                         float right) noexcept MERROW_NONBLOCKING {
  float v = 0.0f;
  if (channels < 2) {
    v = (left + right) * 0.5f;
  } else if (channel == 0) {
    v = left;
  } else if (channel == 1) {
    v = right;
  }
  // Checked before the clamp, which would turn an infinity into full scale and cannot order a NaN.
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

namespace {

// Playback instant plus `offset_frames` at `rate`, in 64-bit float seconds.
std::optional<MonotonicTime> chunk_time(std::optional<MonotonicTime> playback,
                                        std::uint64_t offset_frames, std::uint32_t rate) noexcept {
  if (!playback) return std::nullopt;
  // An offset of 480 frames at 48000 Hz adds 10 ms. The floor of 1 avoids dividing by a zero rate.
  const double seconds =
      static_cast<double>(offset_frames) / static_cast<double>(std::max<std::uint32_t>(rate, 1));
  const double nanos = seconds * 1e9;
  // Negated so that a NaN fails too; the bound lies just under the int64 maximum.
  if (!(nanos < 9.2e18)) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(playback->time_since_epoch().count(),
                             pcm_core::saturate_cast<std::int64_t>(nanos), &sum)) {
    return std::nullopt;
  }
  return MonotonicTime(MonotonicTime::duration(sum));
}

}  // namespace

// Renders in chunks no longer than the scratch, so a device buffer of any size needs no
// allocation: 1200 frames with 512 of scratch become 512, 512 and 176, timed at offsets 0, 512 and
// 1024.
template <DeviceSample T>
void fill_output_buffer(std::span<T> out, CallbackState& state,
                        std::optional<MonotonicTime> playback,
                        std::uint32_t rate) noexcept MERROW_NONBLOCKING {
  const std::uint64_t n = std::max<std::uint64_t>(state.channels, 1);
  const std::size_t total = out.size();

  if (state.watch) {
    if (!run_clock_watch(*state.watch, total / n, rate, std::chrono::steady_clock::now())) {
      state.watch.reset();
    }
  }

  const std::uint64_t chunk_frames =
      std::min<std::uint64_t>({state.buffer_frames, state.left.size(), state.right.size()});
  // Without this exit the chunk size would be zero and the loop below would never advance.
  if (chunk_frames == 0) {
    fill_silence(out);
    return;
  }
  // If the product overflows, one chunk covers everything; total / n is then smaller than
  // chunk_frames, so the scratch still suffices.
  const auto product = pcm_core::checked_mul<std::uint64_t>(chunk_frames, n);
  const std::uint64_t chunk_samples = product ? *product : total;

  std::uint64_t k = 0;
  for (std::size_t start = 0; start < total; ++k) {
    const std::size_t g =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk_samples, total - start));
    const std::size_t m = static_cast<std::size_t>(g / n);
    std::span<float> left(state.left.data(), m);
    std::span<float> right(state.right.data(), m);
    if (m >= 1) {
      // k * chunk_frames may exceed 64 bits only in theory; the float product saturates.
      const double offset = static_cast<double>(k) * static_cast<double>(chunk_frames);
      const std::optional<MonotonicTime> device_time =
          offset < 1.8e19 ? chunk_time(playback, static_cast<std::uint64_t>(offset), rate)
                          : std::nullopt;
      if (state.renderer) {
        state.renderer->render(device_time, left, right);
      } else {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
      }
    }
    T* dst = out.data() + start;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::uint64_t c = 0; c < n; ++c) {
        *dst++ = convert_sample<T>(map_output_channel(c, n, left[i], right[i]));
      }
    }
    // Samples that do not make a whole frame become silence: 7 stereo samples hold 3 frames and
    // one such leftover.
    for (std::size_t j = m * static_cast<std::size_t>(n); j < g; ++j) *dst++ = silence_sample<T>();
    start += g;
  }
}

// The exchange lets one callback object win the state. A loser, or a winner that finds the
// handover empty, keeps state_ empty and so plays silence.
template <DeviceSample T>
void FormatCallback<T>::claim() noexcept {
  bool expected = false;
  if (!handover_->claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel,
                                                  std::memory_order_acquire) ||
      !handover_->state) {
    return;
  }
  state_.emplace(std::move(*handover_->state));
  handover_->state.reset();
  // The one system call of the callback thread, made before the steady path starts.
  if (state_->watch) state_->watch->thread_id = current_thread_id();
}

// Only the difference of the two stamps is used, added to a fresh steady clock reading, so their
// own clock need not be the steady one. If either is missing, the renderer gets no time.
template <DeviceSample T>
void FormatCallback<T>::render(std::span<T> out, const CallbackTiming& timing) noexcept
    MERROW_NONBLOCKING {
  if (!state_) {
    fill_silence(out);
    return;
  }
  std::optional<std::chrono::nanoseconds> delay;
  if (timing.callback && timing.playback) delay = *timing.playback - *timing.callback;
  fill_output_buffer(out, *state_, playback_instant(std::chrono::steady_clock::now(), delay), rate_);
}

namespace {

template <SampleFormat F>
DataCallback callback_for(std::shared_ptr<CallbackHandover> handover, std::uint32_t rate) {
  using T = typename SampleTypeOf<F>::type;
  return [cb = FormatCallback<T>(std::move(handover), rate)](
             const DeviceBuffer& buffer, const CallbackTiming& timing) mutable noexcept {
    // A buffer in another format is left untouched, since the cast below would misread it.
    if (buffer.format != F) return;
    cb(std::span<T>(static_cast<T*>(buffer.data), buffer.samples), timing);
  };
}

}  // namespace

DataCallback make_data_callback(SampleFormat format, std::shared_ptr<CallbackHandover> handover,
                                std::uint32_t rate) {
  switch (format) {
    case SampleFormat::I8: return callback_for<SampleFormat::I8>(std::move(handover), rate);
    case SampleFormat::I16: return callback_for<SampleFormat::I16>(std::move(handover), rate);
    case SampleFormat::I32: return callback_for<SampleFormat::I32>(std::move(handover), rate);
    case SampleFormat::I64: return callback_for<SampleFormat::I64>(std::move(handover), rate);
    case SampleFormat::U8: return callback_for<SampleFormat::U8>(std::move(handover), rate);
    case SampleFormat::U16: return callback_for<SampleFormat::U16>(std::move(handover), rate);
    case SampleFormat::U32: return callback_for<SampleFormat::U32>(std::move(handover), rate);
    case SampleFormat::U64: return callback_for<SampleFormat::U64>(std::move(handover), rate);
    case SampleFormat::F32: return callback_for<SampleFormat::F32>(std::move(handover), rate);
    case SampleFormat::F64: return callback_for<SampleFormat::F64>(std::move(handover), rate);
  }
  // Reached only by a value outside the enumerators.
  return callback_for<SampleFormat::F32>(std::move(handover), rate);
}

// The templates are defined here, so other translation units can link only the types listed below;
// a new format needs an entry here and a case above.
#define AUDIO_DEVICE_CORE_INSTANTIATE(T)                                                   \
  template void fill_output_buffer<T>(std::span<T>, CallbackState&,                        \
                                      std::optional<MonotonicTime>,                        \
                                      std::uint32_t) noexcept MERROW_NONBLOCKING;          \
  template class FormatCallback<T>;
AUDIO_DEVICE_CORE_INSTANTIATE(std::int8_t)
AUDIO_DEVICE_CORE_INSTANTIATE(std::int16_t)
AUDIO_DEVICE_CORE_INSTANTIATE(std::int32_t)
AUDIO_DEVICE_CORE_INSTANTIATE(std::int64_t)
AUDIO_DEVICE_CORE_INSTANTIATE(std::uint8_t)
AUDIO_DEVICE_CORE_INSTANTIATE(std::uint16_t)
AUDIO_DEVICE_CORE_INSTANTIATE(std::uint32_t)
AUDIO_DEVICE_CORE_INSTANTIATE(std::uint64_t)
AUDIO_DEVICE_CORE_INSTANTIATE(float)
AUDIO_DEVICE_CORE_INSTANTIATE(double)
#undef AUDIO_DEVICE_CORE_INSTANTIATE

}  // namespace audio_device_core

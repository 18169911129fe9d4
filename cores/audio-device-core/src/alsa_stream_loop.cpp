#include "alsa_stream_loop.hpp"

#include <fmt/format.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio-device-core/alsa_host.hpp"
#include "pcm-core/numeric.hpp"
#include "sync-core/named_thread.hpp"

namespace audio_device_core::alsa {

StreamLoop::StreamLoop(PcmHandle pcm, Direction direction, const StreamShape& shape,
                       ErrorCallback error)
    : pcm_(std::move(pcm)), direction_(direction), shape_(shape), error_(std::move(error)) {
  const std::size_t bytes =
      static_cast<std::size_t>(shape_.period) * shape_.channels * sample_bytes(shape_.format);
  buffer_.assign((bytes + 7) / 8, 0);
}

StreamLoop::StreamLoop(PcmHandle pcm, const StreamShape& shape, DataCallback data,
                       ErrorCallback error)
    : StreamLoop(std::move(pcm), Direction::Playback, shape, std::move(error)) {
  play_data_ = std::move(data);
  if (const char* ms = std::getenv(kTestSleepVariable); ms != nullptr) {
    test_sleep_ms_ = static_cast<std::uint32_t>(std::clamp(std::strtol(ms, nullptr, 10), 0L, 10000L));
    test_sleep_at_ = std::uint64_t{5} * shape_.rate;
  }
}

StreamLoop::StreamLoop(PcmHandle pcm, const StreamShape& shape, InputDataCallback data,
                       ErrorCallback error)
    : StreamLoop(std::move(pcm), Direction::Capture, shape, std::move(error)) {
  capture_data_ = std::move(data);
}

StreamLoop::~StreamLoop() {
  if (thread_.joinable()) {
    // The flag first: a loop that wakes on the eventfd, or is between polls, sees it.
    stop_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof one) < 0) {
      // The eventfd cannot be full after one write; nothing else can fail here.
    }
    thread_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  snd_pcm_drop(pcm_.get());
}

std::expected<void, DeviceError> StreamLoop::init() {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    return std::unexpected(DeviceError{DeviceErrorKind::Backend,
                                       fmt::format("could not create the stop eventfd: {}",
                                                   std::system_category().message(errno))});
  }
  const int count = snd_pcm_poll_descriptors_count(pcm_.get());
  if (count < 0) return std::unexpected(alsa_error("could not read the poll descriptors", count));
  fds_.resize(static_cast<std::size_t>(count) + 1);
  fds_[0] = {stop_fd_, POLLIN, 0};
  const int filled =
      snd_pcm_poll_descriptors(pcm_.get(), fds_.data() + 1, static_cast<unsigned>(count));
  if (filled < 0) return std::unexpected(alsa_error("could not read the poll descriptors", filled));
  fds_.resize(static_cast<std::size_t>(filled) + 1);
  return {};
}

std::expected<void, DeviceError> StreamLoop::start() {
  if (thread_.joinable()) return {};
  const char* thread_what = "could not start the callback thread";
  if (direction_ == Direction::Capture) {
    // Playback starts by itself once its buffer is full; capture has nothing to wait for.
    const int err = snd_pcm_start(pcm_.get());
    if (err < 0) return std::unexpected(alsa_error("could not start capturing", err));
    thread_what = "could not start the capture callback thread";
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(DeviceError{
        DeviceErrorKind::Backend, fmt::format("{}: {}", thread_what, e.code().message())});
  }
  return {};
}

void StreamLoop::run() noexcept {
  sync_core::set_current_thread_name(direction_ == Direction::Playback ? kPlaybackThreadName
                                                                       : kCaptureThreadName);
  for (;;) {
    // A PCM that is always ready (the null device) would otherwise never reach poll.
    if (stop_.load(std::memory_order_acquire)) return;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
    if (avail < 0) {
      if (handle(static_cast<int>(avail)) == Step::Stop) return;
      continue;
    }
    if (static_cast<snd_pcm_uframes_t>(avail) < shape_.period) {
      if (wait() == Step::Stop) return;
      continue;
    }
    if (transfer_period(static_cast<snd_pcm_uframes_t>(avail)) == Step::Stop) return;
  }
}

// Blocks until the PCM is ready or the stop eventfd fires. The eventfd is never read: once
// written it stays readable, so every later poll returns at once.
StreamLoop::Step StreamLoop::wait() noexcept {
  for (pollfd& fd : fds_) fd.revents = 0;
  const int r = ::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), -1);
  if (stop_.load(std::memory_order_acquire) || (fds_[0].revents & POLLIN) != 0) return Step::Stop;
  if (r < 0) return errno == EINTR ? Step::Continue : Step::Stop;
  unsigned short revents = 0;
  const int err = snd_pcm_poll_descriptors_revents(pcm_.get(), fds_.data() + 1,
                                                   static_cast<unsigned>(fds_.size() - 1), &revents);
  if (err < 0) return handle(err);
  if ((revents & (POLLERR | POLLNVAL)) != 0) {
    switch (snd_pcm_state(pcm_.get())) {
      case SND_PCM_STATE_XRUN: return handle(-EPIPE);
      case SND_PCM_STATE_SUSPENDED: return handle(-ESTRPIPE);
      case SND_PCM_STATE_DISCONNECTED: return handle(-ENODEV);
      default: return handle(-EIO);
    }
  }
  return Step::Continue;
}

// Handles a negative alsa-lib result: recovers xruns and suspends, reports the rest.
StreamLoop::Step StreamLoop::handle(int err) noexcept {
  if (err == -EAGAIN || err == -EINTR) return Step::Continue;
  if (err == -EPIPE || err == -ESTRPIPE) {
    if (err == -EPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
    int r = snd_pcm_recover(pcm_.get(), err, 1);
    switch (direction_) {
      case Direction::Playback:
        if (r >= 0) return Step::Continue;
        break;
      case Direction::Capture:
        // An overrun loses samples but the stream goes on: say so once per overrun.
        if (err == -EPIPE) error_(StreamError{DeviceStreamErrorKind::Other, snd_strerror(err)});
        // A recovered capture PCM is only prepared; it has to be started again.
        if (r >= 0) r = snd_pcm_start(pcm_.get());
        if (r >= 0 || r == -EBADFD) return Step::Continue;
        break;
    }
    err = r;
  }
  const bool gone = err == -ENODEV || err == -EBADFD || err == -ENOTTY || err == -EIO;
  error_(StreamError{gone ? DeviceStreamErrorKind::DeviceNotAvailable : DeviceStreamErrorKind::Other,
                     snd_strerror(err)});
  return Step::Stop;
}

StreamLoop::Step StreamLoop::transfer_period(snd_pcm_uframes_t avail) noexcept {
  switch (direction_) {
    case Direction::Playback: return play_period(avail);
    case Direction::Capture: return capture_period();
  }
  return Step::Stop;
}

// One period through the data callback and into the PCM.
StreamLoop::Step StreamLoop::play_period(snd_pcm_uframes_t avail) noexcept {
  CallbackTiming timing;
  const MonotonicTime now = std::chrono::steady_clock::now();
  timing.callback = now;
  snd_pcm_sframes_t delay = 0;
  bool delay_known = false;
  if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING) {
    delay_known = snd_pcm_delay(pcm_.get(), &delay) >= 0;
  } else if (avail <= shape_.buffer) {
    // Not started yet (at first and after an underrun): what is queued plays first. Asking
    // a sound server's plug-in instead would wait for timing its new stream has not sent.
    delay = static_cast<snd_pcm_sframes_t>(shape_.buffer - avail);
    delay_known = true;
  }
  if (delay_known && delay >= 0) {
    const auto ns = std::chrono::nanoseconds(pcm_core::saturate_cast<std::int64_t>(
        static_cast<double>(delay) * 1e9 /
        static_cast<double>(std::max<std::uint32_t>(shape_.rate, 1))));
    timing.playback = now + ns;
  }
  const snd_pcm_uframes_t period = shape_.period;
  play_data_(DeviceBuffer{buffer_.data(), static_cast<std::size_t>(period) * shape_.channels,
                          shape_.format},
             timing);
  if (test_sleep_ms_ > 0 && (played_ += period) >= test_sleep_at_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(test_sleep_ms_));
    test_sleep_ms_ = 0;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
  const std::size_t frame_bytes = shape_.channels * sample_bytes(shape_.format);
  snd_pcm_uframes_t done = 0;
  while (done < period) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), bytes + done * frame_bytes, period - done);
    if (n >= 0) {
      done += static_cast<snd_pcm_uframes_t>(n);
      continue;
    }
    if (n == -EAGAIN) {
      // The period was promised by avail; wait for room rather than drop the rest.
      if (wait() == Step::Stop) return Step::Stop;
      continue;
    }
    // After an underrun the rest of this period is dropped: it is late already.
    return handle(static_cast<int>(n));
  }
  return Step::Continue;
}

// One period out of the PCM and through the data callback.
StreamLoop::Step StreamLoop::capture_period() noexcept {
  const snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), buffer_.data(), shape_.period);
  if (n < 0) return handle(static_cast<int>(n));
  capture_data_(CapturedBlock{buffer_.data(), static_cast<std::size_t>(n) * shape_.channels,
                              shape_.format});
  return Step::Continue;
}

}  // namespace audio_device_core::alsa

// Channels between threads: unbounded, bounded (capacity one for a handoff) and
// rendezvous (capacity zero: a send returns once the receiver has taken the value).
//
// One receiver, any number of senders (Sender is copyable). Dropping the receiver makes
// every pending and later send fail and drops the values; dropping the last sender lets
// the receiver see Disconnected once the queue is empty. Every operation locks a mutex
// and may allocate: never use a channel on the audio thread.
//
// Deadline receives read time from a WaitClock, so that tests can make a 5-second
// deadline pass at once. Each end can also tell whether the other is blocked right now
// (`blocked_senders`, `receiver_blocked`), so that a test waits for a thread to reach its
// wait instead of sleeping and hoping it has.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sync_core {

using MonotonicTime = std::chrono::steady_clock::time_point;

// The time source of deadline receives.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual MonotonicTime now() noexcept = 0;
  // Waits on `cv` (with `lock` held) until notified or until `deadline` has passed on this
  // clock. May return early; callers re-check their condition and the clock.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          MonotonicTime deadline) = 0;
};

// std::chrono::steady_clock (CLOCK_MONOTONIC).
WaitClock& steady_wait_clock() noexcept;

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
inline constexpr std::size_t kRendezvous = 0;

enum class RecvError : std::uint8_t { Timeout, Disconnected };

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::uint64_t pushed = 0;  // values ever queued
  std::uint64_t taken = 0;   // values ever received
  std::size_t blocked_senders = 0;
  bool receiver_blocked = false;  // in recv(), which only a send or a disconnect ends

  // cv.wait, with `count` raised while the lock is released.
  template <class Predicate>
  void wait_counted(std::unique_lock<std::mutex>& lock, std::size_t& count, Predicate ready) {
    ++count;
    cv.wait(lock, ready);
    --count;
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value`. Blocks while a bounded channel is full; a rendezvous send blocks until
  // the receiver has taken the value. False (and the value dropped) when the receiver is
  // gone, also when it goes away while the send waits.
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    const std::size_t room = s.capacity == kRendezvous ? 1 : s.capacity;
    s.wait_counted(lock, s.blocked_senders, [&] { return !s.receiver_alive || s.queue.size() < room; });
    if (!s.receiver_alive) return false;
    s.queue.push_back(std::move(value));
    const std::uint64_t ticket = ++s.pushed;
    s.cv.notify_all();
    if (s.capacity != kRendezvous) return true;
    s.wait_counted(lock, s.blocked_senders, [&] { return !s.receiver_alive || s.taken >= ticket; });
    return s.taken >= ticket;
  }

  // Drops this sender now (the last one disconnects the channel).
  void reset() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
      state_->cv.notify_all();
    }
    state_.reset();
  }

  bool valid() const noexcept { return state_ != nullptr; }

  // Whether the receiver is blocked in recv() right now (not in a deadline receive). A
  // snapshot, for tests that must know a thread has reached that wait.
  bool receiver_blocked() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_blocked;
  }

 private:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;

  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Blocks until a value arrives, or Disconnected once no sender is left and nothing is
  // queued.
  std::expected<T, RecvError> recv() {
    if (!state_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    s.receiver_blocked = true;
    s.cv.wait(lock, [&] { return !s.queue.empty() || s.senders == 0; });
    s.receiver_blocked = false;
    return take(lock);
  }

  // As recv, but gives Timeout once `deadline` has passed on `clock`.
  std::expected<T, RecvError> recv_until(MonotonicTime deadline,
                                         WaitClock& clock = steady_wait_clock()) {
    if (!state_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    while (s.queue.empty() && s.senders != 0) {
      if (clock.now() >= deadline) return std::unexpected(RecvError::Timeout);
      clock.wait_until(s.cv, lock, deadline);
    }
    return take(lock);
  }

  std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout,
                                       WaitClock& clock = steady_wait_clock()) {
    return recv_until(clock.now() + timeout, clock);
  }

  // Never blocks: Timeout when nothing is queued.
  std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty() && state_->senders != 0) return std::unexpected(RecvError::Timeout);
    return take(lock);
  }

  // Drops the receiver now: pending sends fail and queued values are dropped.
  void reset() noexcept {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->cv.notify_all();
    }
    state_.reset();
  }

  bool valid() const noexcept { return state_ != nullptr; }

  // How many sends are blocked right now (on a full queue, or on a rendezvous value not yet
  // taken). A snapshot, for tests that must know a sender has reached its wait.
  std::size_t blocked_senders() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->blocked_senders;
  }

 private:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
    auto& s = *state_;
    if (s.queue.empty()) return std::unexpected(RecvError::Disconnected);
    T value = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.taken;
    s.cv.notify_all();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;

  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
};

// A channel holding at most `capacity` values: kRendezvous (0), 1, ..., kUnbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace sync_core

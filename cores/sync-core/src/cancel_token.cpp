#include "sync-core/cancel_token.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace sync_core {
namespace detail {

struct CancelState {
  std::atomic<std::uint64_t> next_registration{1};
  std::mutex mutex;
  std::unordered_map<std::uint64_t, CancelCallback> callbacks;  // guarded by mutex
  std::atomic<bool> cancelled{false};
};

}  // namespace detail

namespace {

// Runs every callback even when one throws, then hands the first exception on: each
// registered callback still runs exactly once.
void run_all(std::unordered_map<std::uint64_t, CancelCallback>& taken) {
  std::exception_ptr first;
  for (auto it = taken.begin(); it != taken.end(); it = taken.erase(it)) {
    if (!it->second) continue;
    try {
      it->second();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
    // erase releases the callback right after its call, still outside the lock.
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

CancelToken::CancelToken() : state_(std::make_shared<detail::CancelState>()) {}

CancelToken::CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

CancelToken cancel_token_new() { return CancelToken(std::make_shared<detail::CancelState>()); }

// Memory orders: the flag is a stop request, not a publication channel, but pairing an
// acq_rel exchange with acquire loads lets a poller that sees the flag also see whatever
// the canceller wrote before cancelling, and it costs nothing extra on x86 or ARM. The
// exactly-once hand-off of callbacks does not rest on these orders: cancel sets the flag
// before it takes the mutex and on_cancel reads it under the mutex, so the mutex orders
// the two.
bool is_cancelled(const CancelToken& token) noexcept {
  return token.state_->cancelled.load(std::memory_order_acquire);
}

bool cancel(const CancelToken& token) {
  detail::CancelState& state = *token.state_;
  if (state.cancelled.exchange(true, std::memory_order_acq_rel)) return false;
  std::unordered_map<std::uint64_t, CancelCallback> taken;
  {
    const std::lock_guard lock(state.mutex);
    taken.swap(state.callbacks);
  }
  // Outside the lock: a callback may register, drop a registration or cancel again.
  run_all(taken);
  return true;
}

CancelRegistration on_cancel(const CancelToken& token, CancelCallback callback) {
  const std::shared_ptr<detail::CancelState>& state = token.state_;
  // Ids only need to be unique, so relaxed is enough.
  const std::uint64_t id = state->next_registration.fetch_add(1, std::memory_order_relaxed);
  {
    std::unique_lock lock(state->mutex);
    if (!state->cancelled.load(std::memory_order_acquire)) {
      // Ids are unique, so this never replaces an entry.
      state->callbacks.insert_or_assign(id, std::move(callback));
      return CancelRegistration(id, state);
    }
  }
  // Cancelled already: run at once, on this thread, outside the lock.
  if (callback) callback();
  return CancelRegistration();
}

CancelRegistration::CancelRegistration(std::uint64_t id,
                                       std::weak_ptr<detail::CancelState> state) noexcept
    : active_(true), id_(id), state_(std::move(state)) {}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      id_(std::exchange(other.id_, 0)),
      state_(std::move(other.state_)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    withdraw();
    active_ = std::exchange(other.active_, false);
    id_ = std::exchange(other.id_, 0);
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { withdraw(); }

void CancelRegistration::withdraw() noexcept {
  if (!std::exchange(active_, false)) return;
  const std::uint64_t id = std::exchange(id_, 0);
  const std::shared_ptr<detail::CancelState> state = std::exchange(state_, {}).lock();
  if (!state) return;
  std::unordered_map<std::uint64_t, CancelCallback>::node_type node;
  {
    const std::lock_guard lock(state->mutex);
    node = state->callbacks.extract(id);
  }
  // The callback is destroyed here, outside the lock: its captures may drop registrations
  // of the same token.
}

}  // namespace sync_core

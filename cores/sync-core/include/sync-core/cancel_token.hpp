// CancelToken: the shared stop request handed to every long operation.
//
// Cloning a token shares its state. `cancel` sets the flag once and then runs every
// callback registered with `on_cancel` exactly once, on the cancelling thread and outside
// the token's lock, so a callback may use the token itself. `is_cancelled` is one atomic
// load: cheap enough for per-block polling on any thread. A token is never reset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace sync_core {

namespace detail {
struct CancelState;
}

using CancelCallback = std::function<void()>;

class CancelRegistration;

class CancelToken {
 public:
  // Use cancel_token_new(); a default-made token is a fresh, uncancelled one too.
  CancelToken();

 private:
  explicit CancelToken(std::shared_ptr<detail::CancelState> state);
  std::shared_ptr<detail::CancelState> state_;

  friend CancelToken cancel_token_new();
  friend bool is_cancelled(const CancelToken& token) noexcept;
  friend bool cancel(const CancelToken& token);
  friend class CancelRegistration;
  friend CancelRegistration on_cancel(const CancelToken& token, CancelCallback callback);
};

// Withdraws its callback when dropped, unless the callback already ran or the token's
// state is gone. Holds only a weak reference: it does not keep the token alive.
// A drop that races with `cancel` does not wait: once cancel has taken the callbacks, the
// callback may still run (once) after the drop returns. A drop that returns before the
// token is cancelled guarantees the callback never runs.
class CancelRegistration {
 public:
  CancelRegistration() = default;  // inactive
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

  bool active() const noexcept { return active_; }
  std::uint64_t id() const noexcept { return id_; }

 private:
  CancelRegistration(std::uint64_t id, std::weak_ptr<detail::CancelState> state) noexcept;
  void withdraw() noexcept;

  bool active_ = false;
  std::uint64_t id_ = 0;
  std::weak_ptr<detail::CancelState> state_;

  friend CancelRegistration on_cancel(const CancelToken& token, CancelCallback callback);
};

CancelToken cancel_token_new();
bool is_cancelled(const CancelToken& token) noexcept;
// True when this call set the flag; false when the token was cancelled already (and then
// does nothing else). The first call runs every registered callback once, on this thread,
// in no defined order; if callbacks throw, all still run and the first exception is
// rethrown afterwards (callbacks are expected not to throw).
bool cancel(const CancelToken& token);
// Registers `callback` to run once when the token is cancelled; ids count 1, 2, 3, ... per
// token. If the token is cancelled already, runs `callback` at once on this thread and
// returns an inactive registration. An empty callback is accepted and never called.
CancelRegistration on_cancel(const CancelToken& token, CancelCallback callback);

}  // namespace sync_core

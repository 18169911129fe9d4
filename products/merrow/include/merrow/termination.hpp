// The session's request to end the program (SIGTERM at logout or from a service manager,
// SIGINT from a terminal, SIGHUP when the terminal goes): the window's loop ends at once
// without asking about unsaved changes, since nobody is there to answer. Files are written
// atomically, so whatever was not saved stays as it was on disk.
//
// The signals are blocked in the calling thread, so that every thread started after it
// inherits the mask, and taken by a watching thread of its own with sigtimedwait; it records
// the request and wakes the window.
//
// Threads: start and the destructor on the main thread before any other thread starts and
// after they all ended; `requested` from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace merrow {

inline constexpr const char* kTerminationThreadName = "merrow-signals";

class TerminationWatch {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Call before any thread starts.
  static void block_signals() noexcept;
  // The watching thread; `wake` (any thread) is called once a request came. None when the
  // thread cannot start: the signals then stay blocked and pending.
  static std::unique_ptr<TerminationWatch> start(std::function<void()> wake);

  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;
  ~TerminationWatch();  // stops and joins the thread

  bool requested() const noexcept { return state_->requested.load(std::memory_order_acquire); }

 private:
  struct State {
    std::atomic<bool> requested{false};
    std::atomic<bool> stopping{false};
  };
  TerminationWatch() = default;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace merrow

// The session's request to end the program (SIGTERM at logout or from a service manager,
// SIGINT from a terminal, SIGHUP when the terminal goes): the window's loop ends at once
// without asking about unsaved changes, since nobody is there to answer, and a file dialog
// that is up is cancelled. Files are written atomically, so whatever was not saved stays as it
// was on disk.
//
// The signals are blocked in the calling thread, so that every thread started after it
// inherits the mask, and taken by a watching thread of its own that sleeps in sigwait: an
// idle program wakes for nothing. It records the request and wakes the window. From the
// request on, the program has `exit_deadline` to end by itself; past it the watch ends the
// process whatever the program is still doing (a job that does not see its cancellation, a
// slow teardown on a busy machine), except a save the user started (`saving`): that one is
// let finish, for at most kSaveGrace after the request. The process ends as the signal asks
// (its default action: status 128 + the signal's number), never as a success.
//
// Threads: start and the destructor on the main thread before any other thread starts and
// after they all ended; `requested` and `signal` from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace merrow {

inline constexpr const char* kTerminationThreadName = "merrow-signals";
// From the signal to the end of the process, at most, unless a save is being written.
inline constexpr std::chrono::milliseconds kTerminationDeadline{900};
// How long a save under way may hold the end: well within the time a session or service
// manager gives a program before it kills it.
inline constexpr std::chrono::milliseconds kSaveGrace{20'000};

class TerminationWatch {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Call before any thread starts.
  static void block_signals() noexcept;
  // The watching thread; `wake` (any thread) is called once a request came; `saving` (the
  // watching thread, after a request) tells whether a save the user started is being written.
  // None when the thread cannot start: the signals are then unblocked in the calling thread,
  // and keep their default action.
  static std::unique_ptr<TerminationWatch> start(std::function<void()> wake,
                                                 std::chrono::milliseconds exit_deadline = kTerminationDeadline,
                                                 std::function<bool()> saving = {},
                                                 std::chrono::milliseconds save_grace = kSaveGrace);
  // Ends the process as `signal` would have by its default action (any thread).
  [[noreturn]] static void end_by_signal(int signal) noexcept;

  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;
  // Without a request: stops and joins the thread. After one: the thread is left to keep the
  // deadline until the process has ended (the rest of the teardown counts too).
  ~TerminationWatch();

  bool requested() const noexcept { return state_->requested.load(std::memory_order_acquire); }
  // The signal that asked, 0 before a request.
  int signal() const noexcept { return state_->signal.load(std::memory_order_acquire); }

 private:
  struct State {
    std::atomic<bool> requested{false};
    std::atomic<int> signal{0};
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;  // under `lock`
  };
  TerminationWatch() = default;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace merrow

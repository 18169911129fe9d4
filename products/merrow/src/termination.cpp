#include "merrow/termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "sync-core/named_thread.hpp"

namespace merrow {
namespace {

sigset_t termination_signals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void TerminationWatch::block_signals() noexcept {
  const sigset_t set = termination_signals();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::unique_ptr<TerminationWatch> TerminationWatch::start(std::function<void()> wake,
                                                          std::chrono::milliseconds exit_deadline) {
  std::unique_ptr<TerminationWatch> watch(new TerminationWatch());
  try {
    watch->thread_ = sync_core::spawn_named_thread(
        kTerminationThreadName, [state = watch->state_, wake = std::move(wake), exit_deadline] {
          const sigset_t set = termination_signals();
          // Blocked until a signal comes; the destructor's stop comes as one, aimed at this
          // thread.
          while (true) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            {
              const std::lock_guard guard(state->lock);
              if (state->stopping) return;
            }
            const auto deadline = std::chrono::steady_clock::now() + exit_deadline;
            state->requested.store(true, std::memory_order_release);
            if (wake) wake();
            std::unique_lock guard(state->lock);
            if (state->changed.wait_until(guard, deadline, [&] { return state->stopping; })) return;
            static constexpr char kLate[] = "merrow: still running after the request to end; ending now\n";
            (void)!::write(STDERR_FILENO, kLate, sizeof kLate - 1);
            ::_exit(0);
          }
        });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return watch;
}

TerminationWatch::~TerminationWatch() {
  if (!thread_.joinable()) return;
  if (requested()) {
    // Detached on purpose: the deadline holds until the process is gone.
    thread_.detach();
    return;
  }
  {
    const std::lock_guard guard(state_->lock);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  // Pending for that thread until its sigwait takes it, whenever it gets there.
  (void)pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

}  // namespace merrow

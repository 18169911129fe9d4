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

void TerminationWatch::end_by_signal(int signal) noexcept {
  std::fflush(nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  (void)::sigaction(signal, &plain, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  // Aimed at this thread, which takes it at once now that it is unblocked here.
  (void)pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  (void)pthread_kill(pthread_self(), signal);
  ::_exit(128 + signal);  // only if the default action did not end the process
}

std::unique_ptr<TerminationWatch> TerminationWatch::start(std::function<void()> wake,
                                                          std::chrono::milliseconds exit_deadline,
                                                          std::function<bool()> saving,
                                                          std::chrono::milliseconds save_grace) {
  std::unique_ptr<TerminationWatch> watch(new TerminationWatch());
  try {
    watch->thread_ = sync_core::spawn_named_thread(
        kTerminationThreadName,
        [state = watch->state_, wake = std::move(wake), exit_deadline, saving = std::move(saving), save_grace] {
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
            const auto asked = std::chrono::steady_clock::now();
            state->signal.store(signal, std::memory_order_release);
            state->requested.store(true, std::memory_order_release);
            if (wake) wake();
            std::unique_lock guard(state->lock);
            if (state->changed.wait_until(guard, asked + exit_deadline, [&] { return state->stopping; })) return;
            // A save the user started is let finish; the program ends as soon as it has.
            bool held = false;
            while (saving && saving() && std::chrono::steady_clock::now() < asked + save_grace) {
              held = true;
              if (state->changed.wait_for(guard, std::chrono::milliseconds(20), [&] { return state->stopping; }))
                return;
            }
            if (held && state->changed.wait_until(guard, std::chrono::steady_clock::now() + exit_deadline,
                                                  [&] { return state->stopping; }))
              return;
            static constexpr char kLate[] = "merrow: still running after the request to end; ending now\n";
            (void)!::write(STDERR_FILENO, kLate, sizeof kLate - 1);
            end_by_signal(signal);
          }
        });
  } catch (const std::system_error&) {
    // Nothing would take the signals: they end the program as they do any other.
    const sigset_t set = termination_signals();
    (void)pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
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

#include "merrow/termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>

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

std::unique_ptr<TerminationWatch> TerminationWatch::start(std::function<void()> wake) {
  std::unique_ptr<TerminationWatch> watch(new TerminationWatch());
  try {
    watch->thread_ = sync_core::spawn_named_thread(
        kTerminationThreadName, [state = watch->state_, wake = std::move(wake)] {
          const sigset_t set = termination_signals();
          // A short wait so that the destructor's stop is seen without a signal of its own.
          const timespec tick{0, 100'000'000};
          while (!state->stopping.load(std::memory_order_acquire)) {
            if (sigtimedwait(&set, nullptr, &tick) < 0) continue;
            state->requested.store(true, std::memory_order_release);
            if (wake) wake();
          }
        });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return watch;
}

TerminationWatch::~TerminationWatch() {
  state_->stopping.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

}  // namespace merrow

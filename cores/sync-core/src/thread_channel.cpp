/*
 * Provides the default clock for deadline receives, built on steady_clock and shared by all
 * callers.
 */
#include "sync-core/thread_channel.hpp"

namespace sync_core {
namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  MonotonicTime now() noexcept override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  MonotonicTime deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

WaitClock& steady_wait_clock() noexcept {
  // Built on first use; it has no fields, so threads can share it.
  static SteadyWaitClock clock;
  return clock;
}

}  // namespace sync_core

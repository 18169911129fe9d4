/*
 * Provides the steady_clock version of WaitClock as one shared instance, built on first use. Waits
 * can end early without a notification, so callers must check their condition again.
 */
#include "audio-device-core/thread_channel.hpp"

namespace audio_device_core {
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
  static SteadyWaitClock clock;
  return clock;
}

}  // namespace audio_device_core

// PoisonMutex: a mutex that stays poisoned once a holder ended abnormally.
//
// A guard that is destroyed while an exception unwinds through it (the holder failed
// half-way through its critical section) marks the mutex poisoned before unlocking. From
// then on `lock()` gives nothing, forever: the state it guards can no longer be trusted.
// Used by the ONNX Runtime latch and by the SwiftF0 session.
//
// Thread rules: as std::mutex. `poisoned()` is one atomic load.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace onnx_core {

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > unwinding_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner) noexcept
        : owner_(&owner), unwinding_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int unwinding_;  // exceptions already in flight when the lock was taken
  };

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the mutex is free. Nothing (and the mutex free again) when poisoned.
  std::optional<Guard> lock() {
    mutex_.lock();
    if (poisoned_.load(std::memory_order_acquire)) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(*this);
  }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace onnx_core

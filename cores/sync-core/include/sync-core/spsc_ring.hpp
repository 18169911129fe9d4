// Swap channel: the engine replaces a value that the audio thread owns, and the audio
// thread hands every replaced value back to be freed on the engine's side.
//
// Two one-way paths share one block:
// - forward: `pending`, one pointer into which the engine publishes the newest box by
//   atomic exchange. A box published before the audio thread took it is replaced and
//   freed by the engine.
// - backward: a ring of `capacity` pointer slots (a power of two) into which the audio
//   thread retires the box it has finished with.
// Both sides enter the ring only through a try-lock flag taken by one atomic exchange;
// neither ever spins on it. The engine skips draining while the audio side holds it; the
// audio side parks a value it cannot retire in a private overflow slot and retries on its
// next pass, and takes no new value on that channel until the parked one is gone.
//
// Thread rules: exactly one engine-side thread uses `SpscRing`, exactly one audio thread
// uses `RetireHandle`. `flush_overflow`, `take_pending`, `spsc_ring_push` and `service`
// never allocate, free, lock or wait. Only destroying a `RetireHandle` may free on the
// audio side (a parked value the full ring cannot take), which happens at teardown.
// Whoever drops the last reference to the shared block frees what it still holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

#include "sync-core/nonblocking.hpp"
#include "sync-core/sync_error.hpp"

namespace sync_core {

// Frees one box of the channel's value type.
using BoxFree = void (*)(void*) noexcept;

namespace detail {

// The shared block. Indices are written only under `locked`, each by its own side; the
// lock's acquire/release orders the slot contents with them.
struct RingBlock {
  RingBlock(std::size_t capacity_, BoxFree free_box_);
  ~RingBlock();
  RingBlock(const RingBlock&) = delete;
  RingBlock& operator=(const RingBlock&) = delete;

  std::unique_ptr<std::atomic<void*>[]> slots;
  std::size_t capacity;
  std::size_t mask;
  std::atomic<std::uint64_t> write_index{0};  // retired values pushed (audio side)
  std::atomic<std::uint64_t> read_index{0};   // retired values popped (engine side)
  std::atomic<std::uint8_t> locked{0};
  std::atomic<void*> pending{nullptr};
  std::atomic<std::size_t> overflow{0};  // 1 while the audio side has a parked value
  BoxFree free_box;
};

std::shared_ptr<RingBlock> ring_block_new(std::size_t capacity, BoxFree free_box);
bool ring_try_lock(RingBlock& ring) noexcept MERROW_NONBLOCKING;
void ring_unlock(RingBlock& ring) noexcept MERROW_NONBLOCKING;
// Takes the lock and stores `value` in the next slot; false (nothing stored) when the
// lock is held or the ring is full.
bool ring_try_store(RingBlock& ring, void* value) noexcept MERROW_NONBLOCKING;
std::size_t ring_drain(RingBlock& ring) noexcept;
void ring_publish(RingBlock& ring, void* box) noexcept;

}  // namespace detail

template <class T>
struct SwapChannel;

// The capacities a ring accepts: powers of two from 1 to 65536.
constexpr bool ring_capacity_valid(std::size_t capacity) noexcept {
  return capacity != 0 && capacity <= 65536 && (capacity & (capacity - 1)) == 0;
}

// Builds a channel whose ring holds `capacity` retired values (a power of two from 1 to
// 65536; the player uses 8). Allocates; engine side only.
template <class T>
std::expected<SwapChannel<T>, SyncError> swap_channel_new(std::size_t capacity = 8);

// The same for a capacity fixed at compile time, checked there, so it cannot fail.
template <class T, std::size_t Capacity>
SwapChannel<T> swap_channel_fixed();

// Engine side of a swap channel.
template <class T>
class SpscRing {
 public:
  // Frees what the audio side has retired (as far as the lock allows), then makes `box`
  // the pending value; a pending box the audio side never took is freed here. A null box
  // withdraws the pending value.
  void publish(std::unique_ptr<T> box) noexcept { detail::ring_publish(*block_, box.release()); }

  // Frees every retired value it can reach, taking the lock one slot at a time; returns
  // at once when the audio side holds the lock. Returns how many values it freed.
  std::size_t drain_retired_ring() noexcept { return detail::ring_drain(*block_); }

  std::size_t capacity() const noexcept { return block_->capacity; }
  // Retired values waiting in the ring (a snapshot).
  std::uint64_t retired_waiting() const noexcept {
    return block_->write_index.load(std::memory_order_acquire) -
           block_->read_index.load(std::memory_order_acquire);
  }
  bool has_pending() const noexcept {
    return block_->pending.load(std::memory_order_acquire) != nullptr;
  }
  bool overflow() const noexcept { return block_->overflow.load(std::memory_order_acquire) != 0; }
  // The shared block, for diagnostics and tests; not part of the protocol.
  detail::RingBlock& block() const noexcept { return *block_; }

 private:
  explicit SpscRing(std::shared_ptr<detail::RingBlock> block) : block_(std::move(block)) {}
  std::shared_ptr<detail::RingBlock> block_;

  friend std::expected<SwapChannel<T>, SyncError> swap_channel_new<T>(std::size_t);
};

// Audio side of a swap channel, with its overflow slot. Once per block: `service`, or
// `flush_overflow`, then `take_pending` if it returned true, then `spsc_ring_push` of the
// spent box. A moved-from handle (like a moved-from SpscRing) may only be destroyed or
// assigned to.
template <class T>
class RetireHandle {
 public:
  RetireHandle(RetireHandle&& other) noexcept
      : block_(std::move(other.block_)), parked_(std::exchange(other.parked_, nullptr)) {}
  RetireHandle& operator=(RetireHandle&& other) noexcept {
    if (this != &other) {
      retire_to_ring();
      block_ = std::move(other.block_);
      parked_ = std::exchange(other.parked_, nullptr);
    }
    return *this;
  }
  RetireHandle(const RetireHandle&) = delete;
  RetireHandle& operator=(const RetireHandle&) = delete;
  ~RetireHandle() { retire_to_ring(); }

  // Moves a parked value into the ring if the lock is free and the ring has room. True
  // when the overflow slot is empty afterwards (take_pending may run this pass).
  bool flush_overflow() noexcept MERROW_NONBLOCKING {
    if (parked_ == nullptr) return true;
    if (!detail::ring_try_store(*block_, parked_)) return false;
    parked_ = nullptr;
    block_->overflow.store(0, std::memory_order_release);
    return true;
  }

  // The newest published box, now owned by the caller until it hands it to
  // `spsc_ring_push`; null when nothing is pending or a value is still parked.
  T* take_pending() noexcept MERROW_NONBLOCKING {
    if (parked_ != nullptr) return nullptr;
    return static_cast<T*>(block_->pending.exchange(nullptr, std::memory_order_acq_rel));
  }

  // Retires `box` into the ring, or parks it when the lock is held or the ring is full.
  // Call only while nothing is parked (take_pending returns null otherwise).
  void spsc_ring_push(T* box) noexcept MERROW_NONBLOCKING {
    if (box == nullptr) return;
    if (detail::ring_try_store(*block_, box)) return;
    parked_ = box;
    block_->overflow.store(1, std::memory_order_release);
  }

  // One pass: flush the overflow slot, take the pending box if allowed, let `apply` read
  // or move out of it, and retire it. True when a new value was applied. `apply` must not
  // throw (a box it throws past is lost).
  template <class F>
  bool service(F&& apply) noexcept(noexcept(apply(std::declval<T&>()))) MERROW_NONBLOCKING {
    if (!flush_overflow()) return false;
    T* box = take_pending();
    if (box == nullptr) return false;
    std::forward<F>(apply)(*box);
    spsc_ring_push(box);
    return true;
  }

  bool parked() const noexcept { return parked_ != nullptr; }
  detail::RingBlock& block() const noexcept { return *block_; }

 private:
  explicit RetireHandle(std::shared_ptr<detail::RingBlock> block) : block_(std::move(block)) {}

  // Hands a parked value to the ring if it takes it; otherwise frees it here.
  void retire_to_ring() noexcept {
    if (parked_ == nullptr || !block_) return;
    void* value = std::exchange(parked_, nullptr);
    const bool stored = detail::ring_try_store(*block_, value);
    block_->overflow.store(0, std::memory_order_release);
    if (!stored) block_->free_box(value);
  }

  std::shared_ptr<detail::RingBlock> block_;
  void* parked_ = nullptr;

  friend std::expected<SwapChannel<T>, SyncError> swap_channel_new<T>(std::size_t);
};

template <class T>
struct SwapChannel {
  SpscRing<T> engine;
  RetireHandle<T> audio;
};

template <class T>
std::expected<SwapChannel<T>, SyncError> swap_channel_new(std::size_t capacity) {
  if (!ring_capacity_valid(capacity)) {
    return std::unexpected(SyncError{SyncErrorKind::RingCapacity, capacity});
  }
  BoxFree free_box = [](void* box) noexcept { delete static_cast<T*>(box); };
  std::shared_ptr<detail::RingBlock> block = detail::ring_block_new(capacity, free_box);
  return SwapChannel<T>{SpscRing<T>(block), RetireHandle<T>(block)};
}

template <class T, std::size_t Capacity>
SwapChannel<T> swap_channel_fixed() {
  static_assert(ring_capacity_valid(Capacity), "a ring capacity is a power of two in 1..65536");
  return std::move(*swap_channel_new<T>(Capacity));
}

}  // namespace sync_core

#include "sync-core/spsc_ring.hpp"

namespace sync_core::detail {

RingBlock::RingBlock(std::size_t capacity_, BoxFree free_box_)
    : slots(new std::atomic<void*>[capacity_]()),
      capacity(capacity_),
      mask(capacity_ - 1),
      free_box(free_box_) {}

RingBlock::~RingBlock() {
  if (void* box = pending.exchange(nullptr, std::memory_order_acquire)) free_box(box);
  // Last reference: the other side is gone (the reference count's release/acquire orders
  // its last writes before this), so the lock is not needed and must not be waited on.
  std::uint64_t read = read_index.load(std::memory_order_relaxed);
  const std::uint64_t write = write_index.load(std::memory_order_relaxed);
  for (; read != write; ++read) {
    free_box(slots[read & mask].exchange(nullptr, std::memory_order_relaxed));
  }
  read_index.store(read, std::memory_order_relaxed);
}

std::shared_ptr<RingBlock> ring_block_new(std::size_t capacity, BoxFree free_box) {
  return std::make_shared<RingBlock>(capacity, free_box);
}

bool ring_try_lock(RingBlock& ring) noexcept MERROW_NONBLOCKING {
  return ring.locked.exchange(1, std::memory_order_acquire) == 0;
}

void ring_unlock(RingBlock& ring) noexcept MERROW_NONBLOCKING {
  ring.locked.store(0, std::memory_order_release);
}

bool ring_try_store(RingBlock& ring, void* value) noexcept MERROW_NONBLOCKING {
  if (!ring_try_lock(ring)) return false;
  const std::uint64_t write = ring.write_index.load(std::memory_order_relaxed);
  if (write == ring.read_index.load(std::memory_order_relaxed) + ring.capacity) {
    ring_unlock(ring);
    return false;
  }
  ring.slots[write & ring.mask].store(value, std::memory_order_relaxed);
  ring.write_index.store(write + 1, std::memory_order_relaxed);
  ring_unlock(ring);
  return true;
}

std::size_t ring_drain(RingBlock& ring) noexcept {
  std::size_t freed = 0;
  // One slot per lock hold, so the audio side is never kept out for longer than that.
  while (ring_try_lock(ring)) {
    const std::uint64_t read = ring.read_index.load(std::memory_order_relaxed);
    if (read == ring.write_index.load(std::memory_order_relaxed)) {
      ring_unlock(ring);
      break;
    }
    void* value = ring.slots[read & ring.mask].exchange(nullptr, std::memory_order_relaxed);
    ring.read_index.store(read + 1, std::memory_order_relaxed);
    ring_unlock(ring);
    ring.free_box(value);
    ++freed;
  }
  return freed;
}

void ring_publish(RingBlock& ring, void* box) noexcept {
  ring_drain(ring);
  if (void* older = ring.pending.exchange(box, std::memory_order_acq_rel)) ring.free_box(older);
}

}  // namespace sync_core::detail

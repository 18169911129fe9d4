// Lease mailbox: hands owned values from the engine to the audio thread when the audio
// thread keeps using a value for a while instead of copying it at once.
//
// The engine publishes the newest box into one `pending` pointer. The audio thread takes
// it as a `Lease`, claiming one slot of the mailbox (compare-and-swap on the slot's
// `in_use` flag), and reads the value through the lease. Dropping the lease frees
// nothing: it parks the value in its slot's `retired` pointer, and the engine's
// `mailbox_reclaim` frees it there and makes the slot free again. The slot count (1..64)
// therefore bounds how many values are in flight between the two threads.
//
// Thread rules: exactly one engine-side thread uses `MailboxPublisher`; the one audio
// thread uses `MailboxConsumer` and its leases. `take_lease`, `refresh`, reading a lease
// and dropping a lease never allocate, free, lock or wait: at most one compare-and-swap
// per slot, one exchange and two stores. Only the last reference to the shared block
// frees (pending and retired boxes, then the slots), which happens at teardown.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "sync-core/checked.hpp"
#include "sync-core/nonblocking.hpp"
#include "sync-core/spsc_ring.hpp"
#include "sync-core/sync_error.hpp"

namespace sync_core {

inline constexpr std::size_t kMailboxMaxSlots = 64;

namespace detail {

struct MailboxSlot {
  std::atomic<void*> retired{nullptr};          // given back, waiting for the engine
  std::atomic<std::uint64_t> release_bits{0};   // slots to free after freeing `retired`
  std::atomic<std::uint8_t> in_use{0};          // claimed by a lease or holding `retired`
};

struct MailboxBlock {
  MailboxBlock(std::size_t slot_count_, BoxFree free_box_);
  ~MailboxBlock();
  MailboxBlock(const MailboxBlock&) = delete;
  MailboxBlock& operator=(const MailboxBlock&) = delete;

  std::unique_ptr<MailboxSlot[]> slots;
  std::size_t slot_count;
  std::atomic<void*> pending{nullptr};
  std::atomic<void*> stray{nullptr};  // given back with a slot outside the mailbox
  std::atomic<std::uint8_t> closed{0};
  BoxFree free_box;
};

struct MailboxClaim {
  void* value = nullptr;
  std::size_t slot = 0;
};

std::shared_ptr<MailboxBlock> mailbox_block_new(std::size_t slot_count, BoxFree free_box);
std::size_t mailbox_reclaim(MailboxBlock& mailbox) noexcept;
// False when the mailbox is closed; the box is freed then.
bool mailbox_publish(MailboxBlock& mailbox, void* box) noexcept;
std::optional<MailboxClaim> mailbox_take(MailboxBlock& mailbox) noexcept MERROW_NONBLOCKING;
// A slot outside the mailbox (only a corrupted lease has one) parks the value in `stray`
// for the engine's next reclaim, which frees it and reports it once on standard error; a
// second such value before that reclaim is leaked, never freed on the audio thread.
void mailbox_give_back(MailboxBlock& mailbox, std::size_t slot, std::uint64_t release_bit,
                       void* value) noexcept MERROW_NONBLOCKING;
void mailbox_close(MailboxBlock& mailbox) noexcept;

// What a lease that gave its value back reads.
template <class T>
inline T given_back_stand_in{};

}  // namespace detail

template <class T>
struct MailboxPair;

// Builds a mailbox with `slot_count` slots (1 to 64). Allocates; engine side only.
template <class T>
std::expected<MailboxPair<T>, SyncError> mailbox_new(std::size_t slot_count);

// The audio side's hold on one published value. Move-only; dropping it gives the value
// back to its slot for the engine to free (`mailbox_lease_drop`).
template <class T>
class Lease {
  static_assert(std::default_initializable<T>,
                "a mailbox value needs a default: a given-back lease reads one");

 public:
  Lease(Lease&& other) noexcept
      : mailbox_(std::move(other.mailbox_)),
        value_(std::exchange(other.value_, nullptr)),
        slot_(other.slot_),
        release_bit_(other.release_bit_) {}
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      give_back();
      mailbox_ = std::move(other.mailbox_);
      value_ = std::exchange(other.value_, nullptr);
      slot_ = other.slot_;
      release_bit_ = other.release_bit_;
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { give_back(); }

  // The leased value. Reading a lease that gave its value back is a programming error,
  // counted as "active lease value" (sync-core/checked.hpp) in every build: the read gives
  // a value-initialised T shared by every such read (for the playback values: nothing to
  // play), so the audio thread carries on and a host is never taken down.
  T& value() const noexcept MERROW_NONBLOCKING {
    if (value_ == nullptr) [[unlikely]] {
      MERROW_CHECK_FAILED("active lease value");
      return detail::given_back_stand_in<T>;
    }
    return *value_;
  }
  bool active() const noexcept { return value_ != nullptr; }
  std::size_t slot() const noexcept { return slot_; }
  std::uint64_t release_bit() const noexcept { return release_bit_; }

  // Parks the value in the lease's slot for the engine to free. Does nothing on a lease
  // that already gave its value back. The mailbox reference stays until the lease is
  // destroyed or assigned over, outside this real-time path: while the consumer lives it is
  // never the last one, and the last one frees the mailbox (teardown only).
  void give_back() noexcept MERROW_NONBLOCKING {
    if (value_ == nullptr) return;
    detail::mailbox_give_back(*mailbox_, slot_, release_bit_, std::exchange(value_, nullptr));
  }

 private:
  Lease(std::shared_ptr<detail::MailboxBlock> mailbox, T* value, std::size_t slot) noexcept
      : mailbox_(std::move(mailbox)),
        value_(value),
        slot_(slot),
        release_bit_(std::uint64_t{1} << slot) {}

  std::shared_ptr<detail::MailboxBlock> mailbox_;
  T* value_ = nullptr;
  std::size_t slot_ = 0;
  std::uint64_t release_bit_ = 0;

  template <class U>
  friend class MailboxConsumer;
};

// What the engine can see of one slot (diagnostics and tests).
struct MailboxSlotView {
  bool in_use = false;
  bool retired = false;
  std::uint64_t release_bits = 0;
};

// Engine side of a mailbox.
template <class T>
class MailboxPublisher {
 public:
  // Frees every retired value and the slots it names; returns how many values it freed.
  std::size_t mailbox_reclaim() noexcept { return detail::mailbox_reclaim(*block_); }

  // Reclaims, then makes `box` the pending value, freeing a pending box that was never
  // taken (a null box withdraws it). Fails with `Closed` (and frees `box`) once the
  // consumer side is gone; callers turn that into their own text.
  std::expected<void, SyncError> publish(std::unique_ptr<T> box) noexcept {
    if (detail::mailbox_publish(*block_, box.release())) return {};
    return std::unexpected(SyncError{SyncErrorKind::Closed, 0});
  }

  bool closed() const noexcept { return block_->closed.load(std::memory_order_acquire) != 0; }
  bool has_pending() const noexcept {
    return block_->pending.load(std::memory_order_acquire) != nullptr;
  }
  std::size_t slot_count() const noexcept { return block_->slot_count; }
  // A snapshot of slot `k` (k below slot_count()).
  MailboxSlotView slot(std::size_t k) const noexcept {
    const detail::MailboxSlot& s = block_->slots[k];
    const bool retired = s.retired.load(std::memory_order_acquire) != nullptr;
    return {s.in_use.load(std::memory_order_acquire) != 0, retired,
            s.release_bits.load(std::memory_order_relaxed)};
  }

 private:
  explicit MailboxPublisher(std::shared_ptr<detail::MailboxBlock> block)
      : block_(std::move(block)) {}
  std::shared_ptr<detail::MailboxBlock> block_;

  friend std::expected<MailboxPair<T>, SyncError> mailbox_new<T>(std::size_t);
};

// Audio side of a mailbox. Move-only; dropping it closes the mailbox (publishers then
// fail) and gives back its current lease. A moved-from consumer takes nothing.
template <class T>
class MailboxConsumer {
 public:
  MailboxConsumer(MailboxConsumer&& other) noexcept
      : block_(std::move(other.block_)), current_(std::move(other.current_)) {
    other.current_.reset();
  }
  MailboxConsumer& operator=(MailboxConsumer&& other) noexcept {
    if (this != &other) {
      close();
      block_ = std::move(other.block_);
      current_ = std::move(other.current_);
      other.current_.reset();
    }
    return *this;
  }
  MailboxConsumer(const MailboxConsumer&) = delete;
  MailboxConsumer& operator=(const MailboxConsumer&) = delete;
  ~MailboxConsumer() { close(); }

  // A lease on the pending value, if one is pending and a slot is free; otherwise nothing
  // and the value stays pending.
  std::optional<Lease<T>> take_lease() noexcept MERROW_NONBLOCKING {
    if (!block_) return std::nullopt;
    const std::optional<detail::MailboxClaim> claim = detail::mailbox_take(*block_);
    if (!claim) return std::nullopt;
    return Lease<T>(block_, static_cast<T*>(claim->value), claim->slot);
  }

  // Holding pattern: a newly taken lease becomes the current one and the previous one is
  // given back. True when a new value was taken.
  bool refresh() noexcept MERROW_NONBLOCKING {
    std::optional<Lease<T>> lease = take_lease();
    if (!lease) return false;
    current_ = std::move(lease);
    return true;
  }

  // The value of the current lease, or null before the first refresh.
  T* current() const noexcept MERROW_NONBLOCKING {
    return current_ ? &current_->value() : nullptr;
  }

 private:
  explicit MailboxConsumer(std::shared_ptr<detail::MailboxBlock> block)
      : block_(std::move(block)) {}

  void close() noexcept {
    if (!block_) return;
    detail::mailbox_close(*block_);
    block_.reset();
    current_.reset();
  }

  std::shared_ptr<detail::MailboxBlock> block_;
  std::optional<Lease<T>> current_;

  friend std::expected<MailboxPair<T>, SyncError> mailbox_new<T>(std::size_t);
};

template <class T>
struct MailboxPair {
  MailboxPublisher<T> publisher;
  MailboxConsumer<T> consumer;
};

template <class T>
std::expected<MailboxPair<T>, SyncError> mailbox_new(std::size_t slot_count) {
  if (slot_count == 0 || slot_count > kMailboxMaxSlots) {
    return std::unexpected(SyncError{SyncErrorKind::MailboxSlots, slot_count});
  }
  BoxFree free_box = [](void* box) noexcept { delete static_cast<T*>(box); };
  std::shared_ptr<detail::MailboxBlock> block = detail::mailbox_block_new(slot_count, free_box);
  return MailboxPair<T>{MailboxPublisher<T>(block), MailboxConsumer<T>(block)};
}

}  // namespace sync_core

#include "sync-core/mailbox.hpp"

#include <cstdio>

namespace sync_core::detail {

MailboxBlock::MailboxBlock(std::size_t slot_count_, BoxFree free_box_)
    : slots(new MailboxSlot[slot_count_]), slot_count(slot_count_), free_box(free_box_) {}

MailboxBlock::~MailboxBlock() {
  if (void* box = pending.exchange(nullptr, std::memory_order_acquire)) free_box(box);
  if (void* box = stray.exchange(nullptr, std::memory_order_acquire)) free_box(box);
  for (std::size_t k = 0; k < slot_count; ++k) {
    if (void* box = slots[k].retired.exchange(nullptr, std::memory_order_acquire)) free_box(box);
  }
}

std::shared_ptr<MailboxBlock> mailbox_block_new(std::size_t slot_count, BoxFree free_box) {
  return std::make_shared<MailboxBlock>(slot_count, free_box);
}

std::size_t mailbox_reclaim(MailboxBlock& mailbox) noexcept {
  std::size_t freed = 0;
  if (void* value = mailbox.stray.exchange(nullptr, std::memory_order_acq_rel)) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true, std::memory_order_relaxed)) {
      std::fputs("mailbox: a lease gave its value back with a slot outside the mailbox\n",
                 stderr);
    }
    mailbox.free_box(value);
    ++freed;
  }
  for (std::size_t k = 0; k < mailbox.slot_count; ++k) {
    MailboxSlot& slot = mailbox.slots[k];
    void* value = slot.retired.exchange(nullptr, std::memory_order_acq_rel);
    if (value == nullptr) continue;
    // Written before `retired`, so the acquire above makes these the lease's bits.
    const std::uint64_t bits = slot.release_bits.load(std::memory_order_relaxed);
    mailbox.free_box(value);
    for (std::size_t j = 0; j < mailbox.slot_count; ++j) {
      if ((bits >> j) & 1U) mailbox.slots[j].in_use.store(0, std::memory_order_release);
    }
    ++freed;
  }
  return freed;
}

bool mailbox_publish(MailboxBlock& mailbox, void* box) noexcept {
  mailbox_reclaim(mailbox);
  if (mailbox.closed.load(std::memory_order_acquire) != 0) {
    if (box != nullptr) mailbox.free_box(box);
    return false;
  }
  if (void* older = mailbox.pending.exchange(box, std::memory_order_acq_rel)) {
    mailbox.free_box(older);
  }
  return true;
}

std::optional<MailboxClaim> mailbox_take(MailboxBlock& mailbox) noexcept MERROW_NONBLOCKING {
  if (mailbox.closed.load(std::memory_order_acquire) != 0) return std::nullopt;
  // Nothing pending is the usual case: skip claiming and releasing a slot for it. The
  // exchange below still decides, so a value published after this load is simply taken
  // on the next pass.
  if (mailbox.pending.load(std::memory_order_relaxed) == nullptr) return std::nullopt;
  for (std::size_t k = 0; k < mailbox.slot_count; ++k) {
    std::uint8_t expected = 0;
    // Acquire: the engine's free of the slot's last value happens before we reuse it.
    if (!mailbox.slots[k].in_use.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                         std::memory_order_relaxed)) {
      continue;
    }
    void* value = mailbox.pending.exchange(nullptr, std::memory_order_acq_rel);
    if (value == nullptr) {
      mailbox.slots[k].in_use.store(0, std::memory_order_release);
      return std::nullopt;
    }
    return MailboxClaim{value, k};
  }
  return std::nullopt;
}

void mailbox_give_back(MailboxBlock& mailbox, std::size_t slot, std::uint64_t release_bit,
                       void* value) noexcept MERROW_NONBLOCKING {
  if (slot >= mailbox.slot_count) [[unlikely]] {
    void* empty = nullptr;
    mailbox.stray.compare_exchange_strong(empty, value, std::memory_order_release,
                                          std::memory_order_relaxed);
    return;
  }
  MailboxSlot& s = mailbox.slots[slot];
  // Bits first: the engine takes `retired` and only then reads them.
  s.release_bits.store(release_bit, std::memory_order_relaxed);
  s.retired.store(value, std::memory_order_release);
}

void mailbox_close(MailboxBlock& mailbox) noexcept {
  mailbox.closed.store(1, std::memory_order_release);
}

}  // namespace sync_core::detail

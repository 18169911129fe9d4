/*
 * Hands out process-wide slot numbers and stores an arena's slots under them, leaving null gaps
 * where a lower index was never made.
 */
#include "ui-core/scratch.hpp"

#include <atomic>

namespace ui_core {

ScratchArena::~ScratchArena() = default;

std::size_t ScratchArena::next_index() {
  static std::atomic<std::size_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

ScratchArena::Slot& ScratchArena::make(std::size_t index, std::unique_ptr<Slot> slot) {
  if (index >= slots_.size()) slots_.resize(index + 1);
  slots_[index] = std::move(slot);
  return *slots_[index];
}

}  // namespace ui_core

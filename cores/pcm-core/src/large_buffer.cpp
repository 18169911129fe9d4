#include "pcm-core/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace pcm_core {

void advise_large_buffer(const void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (data == nullptr || bytes < kLargeBufferBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  if (begin > UINTPTR_MAX - bytes) return;
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (first >= last) return;
  // A kernel without transparent huge pages refuses; the buffer works the same either way.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace pcm_core

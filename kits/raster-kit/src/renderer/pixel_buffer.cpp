#include "raster-kit/pixel_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace raster_kit::detail {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* huge_alloc(std::size_t bytes) {
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  // Only advice: where huge pages are off the buffer works with ordinary ones.
  if (p != nullptr) (void)madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void huge_free(void* p) noexcept { std::free(p); }

}  // namespace raster_kit::detail

// PixelBuffer: the vector type of the renderer's frame-sized buffers (composite, layers).
// Buffers of 1 MiB and more are placed on 2 MiB boundaries and offered to the kernel as
// transparent huge pages, so a new full-frame buffer costs a few page faults instead of
// thousands (first touches dominated a cold frame otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace raster_kit {

namespace detail {
void* huge_alloc(std::size_t bytes);  // nullptr on failure
void huge_free(void* p) noexcept;
inline constexpr std::size_t kHugeFrom = std::size_t{1} << 20;
}  // namespace detail

template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < detail::kHugeFrom) return std::allocator<T>().allocate(n);
    void* p = detail::huge_alloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < detail::kHugeFrom) {
      std::allocator<T>().deallocate(p, n);
    } else {
      detail::huge_free(p);
    }
  }
  // resize() leaves new pixels uninitialised; buffers that need zeros say so (assign).
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }
};

using PixelBuffer = std::vector<std::uint32_t, PixelAllocator<std::uint32_t>>;

}  // namespace raster_kit

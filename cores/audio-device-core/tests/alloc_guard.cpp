/*
 * Replaces the global new and delete operators so tests can count heap use on a thread that must
 * not allocate. An AudioSection sets a thread-local flag, and while it is set each operator call
 * adds to one process-wide counter before doing its normal work. Direct malloc calls are not
 * counted.
 */
#include "alloc_guard.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace audio_device_core::testing {
namespace {

thread_local bool t_audio = false;
std::atomic<std::uint64_t> g_violations{0};

void* guarded_alloc(std::size_t size) {
  if (t_audio) g_violations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure, while operator new must return a
  // real pointer for size 0.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* guarded_aligned_alloc(std::size_t size, std::align_val_t align) {
  if (t_audio) g_violations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment, as aligned_alloc traditionally requires: 100 bytes
  // at alignment 64 become 128.
  const std::size_t rounded = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void guarded_free(void* p) noexcept {
  // Deleting null does not touch the heap, so it is not counted.
  if (t_audio && p != nullptr) g_violations.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

std::uint64_t audio_section_violations() noexcept {
  return g_violations.load(std::memory_order_relaxed);
}

AudioSection::AudioSection() noexcept { t_audio = true; }
// Clears the flag instead of restoring it, so the end of a nested section also ends the outer
// one's counting.
AudioSection::~AudioSection() { t_audio = false; }

}  // namespace audio_device_core::testing

using audio_device_core::testing::guarded_aligned_alloc;
using audio_device_core::testing::guarded_alloc;
using audio_device_core::testing::guarded_free;

void* operator new(std::size_t size) { return guarded_alloc(size); }
void* operator new[](std::size_t size) { return guarded_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return guarded_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return guarded_aligned_alloc(size, a);
}
void operator delete(void* p) noexcept { guarded_free(p); }
void operator delete[](void* p) noexcept { guarded_free(p); }
void operator delete(void* p, std::size_t) noexcept { guarded_free(p); }
void operator delete[](void* p, std::size_t) noexcept { guarded_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { guarded_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { guarded_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { guarded_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { guarded_free(p); }

/*
 * Replaces the global operator new and delete to count heap use inside audio sections, while
 * memory still comes from malloc and aligned_alloc. AudioSection sets a thread-local flag, the
 * helpers behind the operators check it, and one atomic counter adds up the hits of all threads. A
 * hit is counted but not blocked, so the program runs on.
 */
#include "alloc_guard.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace sync_core::testing {
namespace {

thread_local bool t_in_audio_section = false;
std::atomic<std::uint64_t> g_violations{0};

void note(void* p) noexcept {
  // Deleting null frees nothing, so it does not count.
  if (t_in_audio_section && p != nullptr) g_violations.fetch_add(1, std::memory_order_relaxed);
}

void* checked_alloc(std::size_t size) {
  if (t_in_audio_section) g_violations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the next line would take for exhausted memory.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* checked_aligned_alloc(std::size_t size, std::align_val_t align) {
  if (t_in_audio_section) g_violations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment for aligned_alloc: 40 bytes at 32 give 71 / 32 * 32 =
  // 64.
  const std::size_t rounded = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void checked_free(void* p) noexcept {
  note(p);
  std::free(p);
}

}  // namespace

std::uint64_t audio_section_violations() noexcept {
  return g_violations.load(std::memory_order_relaxed);
}

AudioSection::AudioSection() noexcept { t_in_audio_section = true; }
// Clears the flag instead of restoring it, so an inner section would end the outer one too.
AudioSection::~AudioSection() { t_in_audio_section = false; }

}  // namespace sync_core::testing

using sync_core::testing::checked_aligned_alloc;
using sync_core::testing::checked_alloc;
using sync_core::testing::checked_free;

void* operator new(std::size_t size) { return checked_alloc(size); }
void* operator new[](std::size_t size) { return checked_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return checked_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return checked_aligned_alloc(size, a);
}
// free accepts memory from both malloc and aligned_alloc, so all the delete forms share one
// helper.
void operator delete(void* p) noexcept { checked_free(p); }
void operator delete[](void* p) noexcept { checked_free(p); }
void operator delete(void* p, std::size_t) noexcept { checked_free(p); }
void operator delete[](void* p, std::size_t) noexcept { checked_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { checked_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { checked_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { checked_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { checked_free(p); }

/*
 * Counts heap calls made inside a marked section. Sections only set a thread-local flag or raise a
 * shared counter; each replaced allocation function passes through note(), which checks both and
 * adds to one running total. Where the C allocator is replaced, the C++ operators are counted
 * through it; in sanitizer builds they count themselves. Readers compare the total before and
 * after the code under test.
 */
#include "alloc-guard/alloc_guard.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/prctl.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(__SANITIZE_MEMORY__)
// Sanitizers are recognised by predefined macros or through __has_feature; both routes end in this
// one switch.
#define ALLOC_GUARD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(realtime_sanitizer)
#define ALLOC_GUARD_SANITIZED 1
#endif
#endif

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define ALLOC_GUARD_RTSAN 1
#include <sanitizer/rtsan_interface.h>
#endif
#endif

namespace alloc_guard {
namespace {

// Initial-exec TLS in the executable: reading it never allocates, even from inside malloc.
__attribute__((tls_model("initial-exec"))) thread_local bool t_audio = false;
std::atomic<std::uint64_t> g_violations{0};
// A count and not a flag, so that sections can nest or overlap across threads.
std::atomic<int> g_all_threads{0};

// The name of the thread that made the latest counted call: a count from another thread than
// the one under test is then told apart. prctl reads the name without allocating.
char g_last_thread[17] = {};
// ALLOC_GUARD_TRAP=1 stops a debugger at every counted call, with the caller on the stack.
const bool g_trap = [] {
  // Read once during static initialisation; until then the flag is zero, so earlier allocations do
  // not trap. Only the first character is looked at.
  const char* v = std::getenv("ALLOC_GUARD_TRAP");
  return v != nullptr && v[0] == '1';
}();

// Runs inside malloc itself, so nothing here may allocate: that would call back into this function
// without end.
inline void note() noexcept {
  if (t_audio || g_all_threads.load(std::memory_order_relaxed) > 0) {
    g_violations.fetch_add(1, std::memory_order_relaxed);
    // Linux thread names take at most 16 bytes with their terminator, so the zeroed 17th keeps the
    // text terminated.
    char name[17] = {};
    (void)prctl(PR_GET_NAME, name, 0, 0, 0);
    for (std::size_t i = 0; i < sizeof name; ++i) g_last_thread[i] = name[i];
    if (g_trap) (void)std::raise(SIGTRAP);
  }
}

}  // namespace

// The total only grows, so a caller takes the difference of two readings.
std::uint64_t audio_section_violations() noexcept {
  return g_violations.load(std::memory_order_relaxed);
}

const char* last_violation_thread() noexcept { return g_last_thread; }

AudioSection::AudioSection() noexcept { t_audio = true; }
AudioSection::~AudioSection() { t_audio = false; }

AllThreadsSection::AllThreadsSection() noexcept { g_all_threads.fetch_add(1, std::memory_order_seq_cst); }
AllThreadsSection::~AllThreadsSection() { g_all_threads.fetch_sub(1, std::memory_order_seq_cst); }

#ifdef ALLOC_GUARD_RTSAN
RealtimeExempt::RealtimeExempt() noexcept { __rtsan_disable(); }
RealtimeExempt::~RealtimeExempt() { __rtsan_enable(); }
#else
RealtimeExempt::RealtimeExempt() noexcept = default;
RealtimeExempt::~RealtimeExempt() = default;
#endif

#ifdef ALLOC_GUARD_SANITIZED
bool wraps_malloc() noexcept { return false; }
#else
bool wraps_malloc() noexcept { return true; }
#endif

}  // namespace alloc_guard

#ifndef ALLOC_GUARD_SANITIZED
// glibc lets a program replace its allocator; the originals stay reachable by these names.
extern "C" {
// The replacements below must forward to these names; calling malloc there would recurse.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  alloc_guard::note();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  alloc_guard::note();
  return __libc_calloc(count, size);
}
// One call counts once, whether the block grows in place or moves.
void* realloc(void* p, std::size_t size) {
  alloc_guard::note();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
  alloc_guard::note();
  return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
  alloc_guard::note();
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
  // Bad alignments are refused before counting, as nothing is allocated. The mask finds values
  // that are not a power of two: 24 & 23 is 16.
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  alloc_guard::note();
  void* p = __libc_memalign(align, size);
  // The error is the return value, and `out` is left as it was.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  // Freeing null does nothing, so it is no violation.
  if (p != nullptr) alloc_guard::note();
  __libc_free(p);
}
}
#endif

namespace {

// With malloc wrapped, the C allocator counts; otherwise operator new counts itself.
void* guarded_alloc(std::size_t size) {
#ifdef ALLOC_GUARD_SANITIZED
  // Only for sanitizer builds: elsewhere the malloc below already counts, and each new would count
  // twice.
  alloc_guard::note();
#endif
  // operator new must return a real pointer even for size 0, whereas malloc(0) may return null and
  // look like a failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* guarded_aligned_alloc(std::size_t size, std::align_val_t align) {
#ifdef ALLOC_GUARD_SANITIZED
  alloc_guard::note();
#endif
  const auto a = static_cast<std::size_t>(align);
  // Rounded up to a multiple of the alignment, as the C standard asked of aligned_alloc: 100 bytes
  // at 64 become 163 / 64 * 64 = 128.
  const std::size_t rounded = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void guarded_free(void* p) noexcept {
#ifdef ALLOC_GUARD_SANITIZED
  if (p != nullptr) alloc_guard::note();
#endif
  // Memory from aligned_alloc also goes back through free, so this one function serves all the
  // delete forms.
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return guarded_alloc(size); }
void* operator new[](std::size_t size) { return guarded_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return guarded_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return guarded_aligned_alloc(size, a);
}
void operator delete(void* p) noexcept { guarded_free(p); }
void operator delete[](void* p) noexcept { guarded_free(p); }
// The size and alignment arguments are not needed, since the allocator finds the block from its
// pointer.
void operator delete(void* p, std::size_t) noexcept { guarded_free(p); }
void operator delete[](void* p, std::size_t) noexcept { guarded_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { guarded_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { guarded_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { guarded_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { guarded_free(p); }

// The nothrow forms too: left to the runtime, their memory would come from its allocator
// and go back through ours (AddressSanitizer reports that as a mismatch).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The helper reports failure by throwing, and this form must return null instead. An exception
  // that left a noexcept function would end the program.
  try {
    return guarded_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return guarded_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return guarded_aligned_alloc(size, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return guarded_aligned_alloc(size, a);
  } catch (...) {
    return nullptr;
  }
}
// These forms run when a constructor throws after the matching nothrow new, so they must release
// to the same allocator.
void operator delete(void* p, const std::nothrow_t&) noexcept { guarded_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { guarded_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { guarded_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { guarded_free(p); }

#undef ALLOC_GUARD_SANITIZED
#undef ALLOC_GUARD_RTSAN

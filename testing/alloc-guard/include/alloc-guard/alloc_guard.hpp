// Allocation guard for test binaries that prove the audio thread neither allocates nor
// frees. Linking this library replaces the global operator new/delete and, outside the
// sanitizer builds (whose runtimes own malloc, and RealtimeSanitizer's must see every
// call), malloc, calloc, realloc, the aligned allocators and free. Each counts a call made
// while the calling thread is inside an audio section.
#pragma once

#include <cstdint>

namespace alloc_guard {

// Allocations plus frees seen inside any audio section, on any thread, so far.
std::uint64_t audio_section_violations() noexcept;

// The name of the thread that made the latest counted call ("" before any); for messages.
const char* last_violation_thread() noexcept;

// True when the C allocator is wrapped too (false in sanitizer builds).
bool wraps_malloc() noexcept;

// Marks the current thread as the audio thread for its lifetime (not nestable).
class AudioSection {
 public:
  AudioSection() noexcept;
  ~AudioSection();
  AudioSection(const AudioSection&) = delete;
  AudioSection& operator=(const AudioSection&) = delete;
};

// Counts the allocations and frees of every thread while one is alive, for code that fans
// out to worker threads (a renderer's pool). The rest of the process must stay quiet for the
// count to mean anything. Nestable.
class AllThreadsSection {
 public:
  AllThreadsSection() noexcept;
  ~AllThreadsSection();
  AllThreadsSection(const AllThreadsSection&) = delete;
  AllThreadsSection& operator=(const AllThreadsSection&) = delete;
};

// For test doubles only (a renderer that sleeps to hold a stream, one that records what
// it was given): lets the code in its scope wait, lock or allocate although a marked
// real-time function called it, without a RealtimeSanitizer report. Does nothing in other
// builds. Nestable.
class RealtimeExempt {
 public:
  RealtimeExempt() noexcept;
  ~RealtimeExempt();
  RealtimeExempt(const RealtimeExempt&) = delete;
  RealtimeExempt& operator=(const RealtimeExempt&) = delete;
};

}  // namespace alloc_guard

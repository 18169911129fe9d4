// Allocation guard for test binaries that prove the audio thread neither allocates nor
// frees. Linking this library replaces the global operator new/delete and, outside the
// sanitizer builds (whose runtimes own malloc), malloc, calloc, realloc, the aligned
// allocators and free. Each counts a call made while the calling thread is inside an
// audio section.
#pragma once

#include <cstdint>

namespace alloc_guard {

// Allocations plus frees seen inside any audio section, on any thread, so far.
std::uint64_t audio_section_violations() noexcept;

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

}  // namespace alloc_guard

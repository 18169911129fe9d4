// Allocation guard for the test binary: global operator new/delete count every allocation
// and free made while the calling thread is inside an audio section.
#pragma once

#include <cstdint>

namespace sync_core::testing {

// Allocations plus frees seen inside any audio section, on any thread, so far.
std::uint64_t audio_section_violations() noexcept;

// Marks the current thread as the audio thread for its lifetime (not nestable).
class AudioSection {
 public:
  AudioSection() noexcept;
  ~AudioSection();
  AudioSection(const AudioSection&) = delete;
  AudioSection& operator=(const AudioSection&) = delete;
};

}  // namespace sync_core::testing

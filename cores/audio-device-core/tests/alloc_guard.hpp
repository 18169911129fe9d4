// Allocation guard for the test binary: the global operator new and delete count every
// allocation and free made while the calling thread is inside an audio section.
#pragma once

#include <cstdint>

namespace audio_device_core::testing {

// Allocations plus frees seen inside any audio section so far.
std::uint64_t audio_section_violations() noexcept;

// Marks the current thread as the audio thread for the section's lifetime.
class AudioSection {
 public:
  AudioSection() noexcept;
  ~AudioSection();
  AudioSection(const AudioSection&) = delete;
  AudioSection& operator=(const AudioSection&) = delete;
};

}  // namespace audio_device_core::testing

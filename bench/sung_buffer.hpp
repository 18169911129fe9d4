// A sung test take as an engine audio buffer, for the benchmarks that import or render one.
#pragma once

#include <cstdint>

#include "pcm-core/audio_buffer.hpp"
#include "sung-voice/sung_voice.hpp"

namespace bench {

inline pcm_core::AudioBuffer sung_minutes(double minutes, std::uint64_t seed, std::uint32_t rate) {
  pcm_core::AudioBuffer buffer;
  buffer.sample_rate = rate;
  buffer.samples = sung_voice::sung_take(minutes, seed, rate).samples;
  return buffer;
}

}  // namespace bench

// A two-tap rotating delay-line pitch shifter: two taps sweep a window half a cycle apart
// and crossfade with a raised cosine; a ratio above 1 raises the pitch. Shared by the pitch
// corrector, the harmonizer and the reverb's shimmer.
//
// Threads: built once (allocates its ring); step, read and reset neither allocate nor wait.
#pragma once

#include <cstddef>
#include <vector>

namespace tessarynth_engine {

struct PitchShifter {
  std::vector<float> buffer;  // a power of two above window + 15
  std::size_t write_index = 0;
  float window = 128.0F;  // tap sweep in samples
  float phase = 0.5F;
  float ratio = 1.0F;
};

// Window of round(rate x clamp(ms, 12, 60) / 1000) samples, clamped to 128..3072 (rate at
// least 8000).
PitchShifter pitch_shifter_new(float rate, float window_ms);
// Four-point cubic Hermite read `delay` samples back (clamped to 1 .. length - 4).
float shifter_read(const PitchShifter& shifter, float delay) noexcept;
// Writes x and returns the shifted sample.
float shifter_step(PitchShifter& shifter, float x) noexcept;
void shifter_reset(PitchShifter& shifter) noexcept;

}  // namespace tessarynth_engine

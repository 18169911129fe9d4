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

// The tap sweep for a window of clamp(ms, 12, 60) ms at `rate` (at least 8000): the nearest
// even number of samples, at least 128 and at most 60 ms at 384 kHz, so the window lasts the
// same time at every host rate. Even, so that half of it (the delay of a tap at mid-sweep)
// is a whole number of samples.
float pitch_shifter_window(float rate, float window_ms) noexcept;
PitchShifter pitch_shifter_new(float rate, float window_ms);
// Four-point cubic Hermite read `delay` samples back (clamped to 1 .. length - 4).
float shifter_read(const PitchShifter& shifter, float delay) noexcept;
// Writes x and returns the shifted sample. At ratio 1 (phase resting at 0.5) that is x
// delayed by window / 2 + 2 samples.
float shifter_step(PitchShifter& shifter, float x) noexcept;
// The two taps of one step and the weight of the first (the second's is 1 - w): a caller
// that keeps the level through the crossfade weighs them itself.
struct ShifterTaps {
  float a = 0.0F;
  float b = 0.0F;
  float w = 1.0F;
};
ShifterTaps shifter_step_taps(PitchShifter& shifter, float x) noexcept;
// Writes x and returns the input `delay` samples back (clamped as shifter_read clamps): the
// shifter as a plain delay line, which keeps its ring current while the shift is not wanted.
float shifter_delay_step(PitchShifter& shifter, float x, float delay) noexcept;
void shifter_reset(PitchShifter& shifter) noexcept;

}  // namespace tessarynth_engine

// Saturation (unit kind 9): a stereo waveshaper run at four times the sample rate.
//
// Each channel passes the oversampling chain with the shaper
//   t = bias + drive x b, F = clamp(t, -1, 1),
//   shaped = curve (F - F^3 / 3) + (1 - curve) t / sqrt(t^2 + 1) - offset
// (offset: the curve's value at zero input, so silence stays silent), then a wet low cut
// and high cut (one-pole each), the output gain, and a mix with the dry input delayed by
// the chain's 42 samples. Parameters, in this order (f64):
//   0 "Drive" dB -12..36 (7), 1 "Bias" -0.65..0.65 (0), 2 "Saturation curve" 0..1 (0.25),
//   3 "Wet low cut" Hz 0..3000 (15; 0 is off), 4 "Wet high cut" Hz 1000..0.45 x rate
//   (18000), 5 "Drive compensation" 0..1 (0.45), 6 "Output gain" dB -30..18 (0),
//   7 "Dry/wet" 0..1 (1).
// Values reaching the unit are clamped to these ranges again; a value that is not finite
// takes its default. Input that is not finite is taken as silence.
//
// Threads: update and tick run on the audio thread and neither allocate nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/primitives/oversampled_shaper.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kSaturationParameters = 8;

struct SaturationChannel {
  OversampledShaperChannel chain;
  std::array<float, kShaperDryDelay> dry{};
  float low_cut_state = 0.0F;
  float high_cut_state = 0.0F;
};

struct Saturation {
  std::array<SaturationChannel, 2> channels;
  std::uint64_t dry_position = 0;
  std::array<double, kSaturationParameters> cached_parameters{};
  float rate = 48000.0F;
  float drive_gain = 1.0F;
  float output_gain = 1.0F;
  float bias_offset = 0.0F;
  float low_cut_coefficient = 0.0F;
  float high_cut_coefficient = 0.0F;
  float bias = 0.0F;
  float curve = 0.0F;
  float mix = 1.0F;
};

std::array<double, kSaturationParameters> saturation_defaults();

Saturation saturation_new(std::span<const double, kSaturationParameters> parameters, float rate_hz);

// Derives only what changed since the last update (all at the first).
void saturation_update(Saturation& unit, std::span<const double, kSaturationParameters> parameters) noexcept;

// One sample of one channel (0 left, 1 right) at the current dry position; a frame is
// left then right, then `saturation_advance`.
float saturation_tick(Saturation& unit, std::size_t channel, float sample) noexcept MERROW_NONBLOCKING;
inline void saturation_advance(Saturation& unit) noexcept {
  unit.dry_position = unit.dry_position + 1 == kShaperDryDelay ? 0 : unit.dry_position + 1;
}
// One stereo frame: the same as left, right, then `saturation_advance`.
std::pair<float, float> saturation_frame(Saturation& unit, float left, float right) noexcept MERROW_NONBLOCKING;

// Clears every ring, both filter states and the dry position; coefficients stay.
void saturation_reset(Saturation& unit) noexcept;

}  // namespace fx_core

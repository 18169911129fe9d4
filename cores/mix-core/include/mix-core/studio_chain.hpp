// Studio chain: the processing units on the real-time player's output (equaliser,
// high-pass filter, plate reverb, compressor) and the settings the engine sends for them.
//
// The engine publishes new settings through a swap channel; on the audio thread
// `studio_chain_apply` clamps every value into its range (a value that is not finite takes
// its default instead: settings are never rejected), designs the filters, sets the reverb
// and the compressor, and keeps the clamped values for the mixer, which reads
// `reverb_send`, `saturation`, `stereo_width`, `output_ceiling` and the flag bytes itself.
//
// Units: gains in dB, frequencies in Hz, the reverb's decay and damping 0..1. Filter
// frequencies are limited to 20 Hz .. 0.44 x rate before design. The chain's rate is the
// output rate clamped to 8000..384000 Hz (48000 when not finite).
//
// Thread rules: `studio_chain_new` allocates (the reverb's lines) and runs before playback.
// `studio_chain_apply`, `studio_chain_reset` and `studio_chain_clamp` never allocate, lock
// or wait, and run on the audio thread.
#pragma once

#include <array>
#include <cstdint>

#include "fx-core/primitives/biquad.hpp"
#include "fx-core/units/plate_reverb.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "sync-core/nonblocking.hpp"

namespace mix_core {

struct StudioChainSettings {
  float reverb_send = 0.16f;           // 0..0.6, read by the mixer
  float reverb_decay = 0.54f;          // 0.15..0.92
  float reverb_damping = 0.48f;        // 0.1..0.95
  float low_gain = 0.0f;               // dB, -6..6: low shelf 85 Hz, Q 0.707
  float presence_gain = 0.0f;          // dB, -6..4: peaking 320 Hz, Q 0.95
  float air_gain = 0.0f;               // dB, -6..6: high shelf 9500 Hz, Q 0.707
  float saturation = 0.0f;             // 0..1, read by the mixer
  float stereo_width = 1.0f;           // 0.5..1.6, read by the mixer
  float high_pass = 0.0f;              // Hz: 0 off, else 60..220; 20 or less means off
  float compressor_threshold = -15.5f; // dB, -30..-4
  float compressor_ratio = 2.2f;       // 1.2..6
  float compressor_makeup = 1.2f;      // dB, -3..6
  float output_ceiling = 0.94f;        // 0.5..0.99, read by the mixer
  std::array<std::uint8_t, 3> flags{}; // passed through unchanged

  friend bool operator==(const StudioChainSettings&, const StudioChainSettings&) = default;
};

// A 32-bit biquad with its Direct Form I history per channel (left, right).
struct ChainFilter {
  fx_core::BiquadCoefficients coefficients;  // identity until designed
  std::array<float, 2> x1{}, x2{}, y1{}, y2{};
};

// Compressor timing of the chain (fixed).
inline constexpr float kChainAttackMs = 14.0f;
inline constexpr float kChainReleaseMs = 110.0f;
inline constexpr float kChainKneeDb = 5.0f;

struct StudioChain {
  double sample_rate = 48000.0;
  ChainFilter low_shelf;
  ChainFilter presence;
  ChainFilter air;
  ChainFilter high_pass;  // left as last designed while the setting is off
  fx_core::DattorroReverb reverb;
  fx_core::StudioCompressor compressor;
  StudioChainSettings applied;           // the clamped settings
  std::array<float, 2> meter_peak{};     // output peaks, left and right
  float meter_reduction_db = 0.0f;       // compressor gain reduction, 0 or negative
  float output_gain = 1.0f;              // the chain's running output gain
};

// Every value clamped into its range; a value that is not finite takes its default. A
// high_pass of 20 Hz or less (or not finite) becomes 0 (off); other values are clamped to
// 60..220. The flag bytes pass unchanged.
StudioChainSettings studio_chain_clamp(const StudioChainSettings& settings) noexcept
    MERROW_NONBLOCKING;

// A chain at `rate_hz` with the default settings applied. Allocates.
StudioChain studio_chain_new(double rate_hz);

// Clamps `settings`, designs the three EQ bands (and the high-pass when it is on; an off
// high-pass keeps its last design), sets the reverb's decay and damping and the
// compressor (attack 14 ms, release 110 ms, knee 5 dB), and stores the clamped values.
void studio_chain_apply(StudioChain& chain,
                        const StudioChainSettings& settings) noexcept MERROW_NONBLOCKING;

// Clears filter histories and meters, the reverb's lines and the compressor's running
// state, and sets the output gain back to 1. Settings and designs stay.
void studio_chain_reset(StudioChain& chain) noexcept MERROW_NONBLOCKING;

}  // namespace mix_core

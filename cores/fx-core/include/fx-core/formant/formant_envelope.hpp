// Formant envelope estimation and warping for one STFT frame.
//
// `estimate_formant_envelope` turns the F = N/2 + 1 magnitudes of a frame into a smooth
// log envelope in the manner of a true envelope: the log spectrum (floored 80 dB below the
// frame's peak) is cepstrally smoothed and then raised to its peaks and smoothed again, at
// most three smoothings in all. The lifter's cutoff follows the frame's period when a clear
// period shorter than the default cutoff is found, so high voices keep their formants
// apart from their harmonics. `warp_formant_envelope` then compares the envelope read at
// bin / 2^(shift / 12) with the envelope at the bin itself and turns the difference, inside
// a band with soft edges and within a gain limit, into per-bin gains minus 1 (so a positive
// shift moves the formants up; bins outside the band get exactly 0).
//
// All values are 32-bit floats; only the lag weights are computed in double precision.
//
// Threads: an `EnvelopePlan` is immutable and may be shared by runs on any threads. An
// `EnvelopeWorkspace` belongs to one run on one thread; its adaptive lifter carries from
// frame to frame and is refilled in place, so no frame allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "fft-core/cepstrum.hpp"
#include "fft-core/stft.hpp"

namespace fx_core {

// The envelope settings of a formant plan. Valid (checked by `formant_plan_new`):
// 0 <= low_hz < high_hz <= rate / 2, smoothing_ms in 0.25..=5, gain_limit_db in 0.5..=24.
struct FormantLimits {
  float low_hz = 100.0f;       // lower band edge, Hz
  float high_hz = 6400.0f;     // upper band edge, Hz
  float smoothing_ms = 3.5f;   // default lifter cutoff, milliseconds of quefrency
  float gain_limit_db = 15.0f; // largest raise or cut of a bin, dB

  friend bool operator==(const FormantLimits&, const FormantLimits&) = default;
};

// The defaults for a rate: 100 Hz up to min(0.48 x rate, 6400) Hz, 3.5 ms, 15 dB.
FormantLimits formant_limits_default(std::uint32_t rate) noexcept;

// Tables of one rate, frame size N and limits; immutable.
struct EnvelopePlan {
  std::vector<float> lifter;       // L + 1 entries: the default lifter, quefrencies 0..L
  std::vector<float> mirror;       // L entries: lifter[L] down to lifter[1], quefrencies N-L..N-1
  std::vector<float> lag_weights;  // lag_end + 1 entries: lag function weights at lags 0..lag_end
  fft_core::RealFftPair transforms;  // size N, for the cepstrum and the lag function
  std::vector<float> band;         // soft band weights of bins first_bin, first_bin + 1, ...
  std::size_t min_lag = 0;         // first lag searched for a period
  std::size_t lag_end = 0;         // end (exclusive) of the lag search
  std::size_t first_bin = 0;       // bin of band[0]
  std::size_t frame_size = 0;      // N
  float min_period = 0.0f;         // rate / 1200: shortest period in samples
  float gain_limit = 0.0f;         // gain_limit_db in natural-log units

  std::size_t bins() const noexcept { return frame_size / 2 + 1; }
};

// Buffers of one run, reused for every frame.
struct EnvelopeWorkspace {
  std::vector<float> log_spectrum;     // F values: the frame's normalised log magnitudes
  std::vector<float> envelope;         // F values: the lag input, then the envelope
  fft_core::CepstrumWorkspace cepstrum;
  std::vector<float> adaptive_lifter;  // room for L + 1; empty until a short period is found
  std::vector<float> adaptive_mirror;  // room for L; its length is the current adaptive cutoff
};

// Builds the tables for a rate (Hz), frame size N and limits already checked by the
// formant plan. Nothing when the transforms of size N cannot be planned.
std::optional<EnvelopePlan> envelope_plan_new(std::uint32_t rate, std::size_t frame_size,
                                              const FormantLimits& limits);

EnvelopeWorkspace envelope_workspace_new(const EnvelopePlan& plan);

// Leaves the envelope (natural-log units, relative to the frame's peak) of the frame's F
// magnitudes in workspace.envelope. InvalidGeometry when magnitudes does not hold F values,
// NonFiniteInput when one is infinite, NaN or negative (-0.0 is accepted), Fft from the
// transforms. An all-zero frame gives the flat envelope ln(1e-4) without a period search.
std::expected<void, fft_core::StftError> estimate_formant_envelope(
    const EnvelopePlan& plan, std::span<const float> magnitudes, EnvelopeWorkspace& workspace);

// Overwrites `gains` (F values; may be the array that held the magnitudes) with gain - 1
// for the envelope in the workspace moved by `shift_semitones`: exp(clamped difference x
// band weight) - 1 inside the band, exactly 0 outside it. Never fails.
void warp_formant_envelope(const EnvelopePlan& plan, const EnvelopeWorkspace& workspace,
                           std::span<float> gains, float shift_semitones) noexcept;

}  // namespace fx_core

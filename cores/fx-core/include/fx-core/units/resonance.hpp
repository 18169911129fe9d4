// Resonance suppressor (unit kind 11): finds narrow, persistent peaks inside a focus band
// of the stereo spectrum and cuts each with a moving notch, up to four at a time.
//
// A spectral analyser keeps a ring of recent frames at the analysis rate (the input rate
// decimated below 36 kHz behind a 12th-order Butterworth low-pass) and every quarter of an
// FFT length windows the last FFT length of them (Hann) and transforms them with the
// prepared FFT, spread over many frames (32 window products or 128 FFT units per frame).
// A peak picker turns the power spectrum into at most four (frequency, cut dB) proposals;
// a tracker keeps notches on peaks that persist for "Peak persistence", retunes them,
// starts new ones on free notches and releases unmatched ones. Four notch stages (one
// state-variable band-reject per channel) run every frame, then a parallel mix and the
// "Difference listen" crossfade (1 plays only what the notches remove).
//
// Parameters (f64, in this order): 0 "Detection low" Hz 90..10000 (1400), 1 "Detection
// high" Hz 300..12500 (5800), 2 "Maximum cut" dB 0..18 (10), 3 "Peak prominence" dB 3..30
// (9), 4 "Detector floor" dBFS -75..-12 (-48), 5 "Notch Q" 3..26 (14), 6 "Peak persistence"
// ms 0..100 (18), 7 "Attack" ms 1..120 (7), 8 "Release" ms 8..1200 (100), 9 "Parallel mix"
// 0..1 (1), 10 "Difference listen" 0/1 (0). A value that is not finite takes its default
// (the difference target keeps its previous value); all are clamped to their ranges.
//
// Threads: build on any thread (it allocates the analyser); update and tick run on the
// audio thread and neither allocate nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "fft-core/prepared_fft.hpp"
#include "fx-core/primitives/svf_filter.hpp"
#include "fx-core/primitives/unit_storage.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kResonanceParameters = 11;
inline constexpr std::size_t kResonanceNotches = 4;

enum class AnalyserPhase : std::uint8_t { Idle, Windowing, Transforming };

struct SpectrumAnalyser {
  AnalyserPhase phase = AnalyserPhase::Idle;
  std::uint64_t copy_start = 0;
  std::uint64_t copy_cursor = 0;
  fft_core::FftProgress progress;
  fft_core::PreparedFft plan;
  std::vector<std::array<float, 2>> ring;  // 2N frames
  std::vector<float> window;               // periodic Hann, N
  std::vector<float> re, im;               // left in re, right in im
  std::vector<double> power;               // N/2 + 1
  std::vector<double> prefix;              // N/2 + 2
  ResonanceAnalysisLayout layout;
  std::array<std::array<SvfFilter, 6>, 2> anti_alias{};
  std::uint64_t write_index = 0;
  std::uint64_t decimation_counter = 0;
  std::uint64_t hop_countdown = 0;
};

struct ResonanceNotch {
  SvfFilter left;
  SvfFilter right;
  double frequency = 0.0;
  double target_frequency = 0.0;  // 0: free
  double depth = 0.0;
  double target_depth = 0.0;
  double age = 0.0;  // ms
  bool tracked = false;
  bool evicting = false;
};

struct ResonancePeak {
  double frequency = 0.0;
  double score = 0.0;  // cut in dB; 0 is an empty slot
};

struct ResonanceUnit {
  SpectrumAnalyser analyser;
  std::array<ResonanceNotch, kResonanceNotches> notches;
  double focus_low = 1400.0;
  double focus_high = 5800.0;
  double prominence = 9.0;
  double floor = -48.0;
  double maximum_cut = 10.0;
  double notch_q = 1.0;
  double persistence = 18.0;
  double attack = 0.0;
  double release = 0.0;
  double mix = 1.0;
  double difference_target = 0.0;
  double fast_release = 0.0;
  double glide = 0.0;
  double difference_coefficient = 1.0;
  double difference = 0.0;
  std::uint32_t refresh_counter = 0;
  std::uint64_t analyses = 0;  // completed analyses since build or reset
  std::array<double, kResonanceParameters> cached_parameters{};
  float rate = 48000.0F;
};

std::array<double, kResonanceParameters> resonance_defaults();

// The layout is the `resonance` field of `history_buffer_new` for a resonance node (kind 30).
// Fails only when the layout's FFT size cannot be prepared.
std::expected<ResonanceUnit, fft_core::PreparedFftError> resonance_new(
    const ResonanceAnalysisLayout& layout, std::span<const double, kResonanceParameters> parameters);
void resonance_update(ResonanceUnit& unit, std::span<const double, kResonanceParameters> parameters) noexcept;
std::pair<float, float> resonance_tick(ResonanceUnit& unit, float left, float right) noexcept MERROW_NONBLOCKING;
// Clears the analyser's running state and frees every notch; settings stay.
void resonance_reset(ResonanceUnit& unit) noexcept;

// The focus band the unit would use (for the rack's display).
std::pair<double, double> resonance_focus_range(float rate_hz, double low, double high);

}  // namespace fx_core

/*
 * Turns an audio buffer into a pitch track with one frame per analysis hop. Each frame's window is
 * centred on its hop position and padded with zeros beyond the audio. The estimator proposes a
 * frequency for it, and a separate comparison of the window with itself one period later gives the
 * confidence. A single estimator serves the whole run, so frames are worked through in order
 * before the track is finished.
 */
#include "pitch-core/contour/yin_detection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/analysis_preparation.hpp"
#include "pitch-core/contour/yin_estimator.hpp"

namespace pitch_core {

namespace {

constexpr std::size_t kMinWindow = 512;
constexpr float kWindowPeriods = 48000.0f;  // three periods at 16000 Hz
// Keeps the division in yin_period_confidence defined when the energy is zero.
constexpr double kEnergyFloor = 2.220446049250313e-16;

}  // namespace

// Rounds the periods up to a power of two: 50 Hz needs 960 samples and gets 1024, while 1000 Hz
// needs 48 and gets the minimum of 512.
std::size_t yin_window_length(float min_hz) noexcept {
  const float periods = std::ceil(kWindowPeriods / min_hz);
  const auto count = pcm_core::saturate_cast<std::uint64_t>(periods);
  if (count < 2) return kMinWindow;
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 63;
  // std::bit_ceil is undefined when its result does not fit the type, hence the cap at 2^63.
  const std::uint64_t window = count >= kLargest ? kLargest : std::bit_ceil(count);
  return static_cast<std::size_t>(std::max<std::uint64_t>(window, kMinWindow));
}

float yin_clarity_threshold(float confidence_threshold) noexcept {
  // The estimator looks for dips below 1 minus this value, so the clamp holds that limit between
  // 0.05 and 0.4.
  return std::clamp(confidence_threshold, 0.6f, 0.95f);
}

// Returns 1 minus the squared difference between samples and those one period later, over their
// summed energy. An exact repeat gives 1; a sign-flipped one gives -1, clamped to 0.
float yin_period_confidence(std::span<const float> window, float frequency_hz) noexcept {
  // Written as a negation so that NaN is turned away too.
  if (!(frequency_hz > 0.0f)) return 0.0f;
  const float period = static_cast<float>(kAnalysisRate) / frequency_hz;
  const auto whole = pcm_core::saturate_cast<std::uint64_t>(std::floor(period));
  // At 16000 Hz a pitch of 150 Hz has a period of about 106.67 samples: 106 whole, and 0.67 for
  // interpolating between neighbours.
  const double frac = static_cast<double>(period - std::trunc(period));
  // Partial sums in four lanes (two pairs of doubles), so the adds run side by side.
  using Pair = double __attribute__((vector_size(16)));
  Pair error[2] = {{0.0, 0.0}, {0.0, 0.0}};
  Pair energy[2] = {{0.0, 0.0}, {0.0, 0.0}};
  double tail_error = 0.0;
  double tail_energy = 0.0;
  const std::size_t w = window.size();
  // The first test keeps the unsigned subtraction from wrapping; the second guarantees at least
  // one term.
  if (whole < w && w - whole >= 2) {
    const auto d = static_cast<std::size_t>(whole);
    // For w = 512 and d = 106 this is 405, and the last term, i = 404, reads up to s[511].
    const std::size_t terms = w - d - 1;  // every i with i + d + 1 inside the window
    const float* const s = window.data();
    const Pair f = {frac, frac};
    std::size_t i = 0;
    // 405 terms make 101 turns of four and leave one for the scalar loop.
    for (; i + 4 <= terms; i += 4) {
      for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t j = i + 2 * half;
        const Pair x = {s[j], s[j + 1]};
        const Pair a = {s[j + d], s[j + d + 1]};
        const Pair b = {s[j + d + 1], s[j + d + 2]};
        const Pair y = a + (b - a) * f;
        const Pair diff = x - y;
        error[half] += diff * diff;
        energy[half] += x * x + y * y;
      }
    }
    for (; i < terms; ++i) {
      const double x = s[i];
      const double a = s[i + d];
      const double y = a + (static_cast<double>(s[i + d + 1]) - a) * frac;
      const double diff = x - y;
      tail_error += diff * diff;
      tail_energy += x * x + y * y;
    }
  }
  const double total_error =
      (error[0][0] + error[0][1]) + (error[1][0] + error[1][1]) + tail_error;
  const double total_energy =
      (energy[0][0] + energy[0][1]) + (energy[1][0] + energy[1][1]) + tail_energy;
  const double c = 1.0 - total_error / std::max(total_energy, kEnergyFloor);
  return static_cast<float>(std::clamp(c, 0.0, 1.0));
}

std::expected<PitchTrack, PitchAnalysisError> run_yin_detection(
    const pcm_core::AudioBuffer& source, const PitchDetectionSettings& settings,
    const sync_core::CancelToken& cancel, const PitchProgress& progress) {
  if (auto valid = validate_pitch_detection_settings(settings); !valid) {
    return std::unexpected(valid.error());
  }
  // Cancellation is checked before the costly preparation, before each frame and once more before
  // finishing.
  if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());
  auto pcm = prepare_analysis_pcm(source);
  if (!pcm) return std::unexpected(std::move(pcm.error()));

  const std::span<const float> samples = pcm->samples();
  const std::size_t count = samples.size();
  // Audio shorter than one hop still gets a frame; a remainder after the last full hop gets none
  // of its own.
  const std::size_t frame_count = std::max<std::size_t>(1, count / kAnalysisHop);
  std::vector<PitchFrame> frames;
  frames.reserve(frame_count);
  const std::size_t w = yin_window_length(settings.min_hz);
  const std::size_t half = w / 2;
  std::vector<float> window(w);
  // Created by the first estimate_window_pitch call and then kept, along with its FFT plans and
  // stored spectra.
  std::optional<YinEstimator> estimator;
  const YinEstimatorSettings estimator_settings{settings.min_hz, settings.max_hz,
                                                kYinPowerThreshold,
                                                yin_clarity_threshold(settings.confidence_threshold)};
  if (progress) progress(0, frame_count);

  for (std::size_t k = 0; k < frame_count; ++k) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());

    // Window place j holds analysis sample h - W/2 + j; places outside the audio stay 0.
    const std::size_t h = k * kAnalysisHop;
    // With W = 1024, frame 0 copies samples from 0 to window place 512. Adding `half` before
    // subtracting `h` keeps the unsigned offset from wrapping.
    const std::size_t first = h >= half ? h - half : 0;
    const std::size_t last = std::min(h + half, count);
    // Clears the previous frame's samples, since near the ends the copy fills only part of the
    // window.
    std::fill(window.begin(), window.end(), 0.0f);
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first),
              samples.begin() + static_cast<std::ptrdiff_t>(last),
              window.begin() + static_cast<std::ptrdiff_t>(first + half - h));

    // Windows of one run are cut from one signal, so each reuses half of an earlier one.
    const auto window_start = static_cast<std::int64_t>(h) - static_cast<std::int64_t>(half);
    // The start is signed because early windows begin before the audio: -512 for frame 0 with W =
    // 1024.
    const std::optional<float> pitch = estimate_window_pitch(
        estimator, window, kAnalysisRate, estimator_settings, window_start);
    std::optional<double> estimate;
    float confidence = 0.0f;
    if (pitch) {
      estimate = static_cast<double>(*pitch);
      confidence = yin_period_confidence(window, *pitch);
    }

    // Built even without a pitch, with an empty estimate and confidence 0, so frame k stays at
    // index k.
    auto frame = build_pitch_frame(*pcm, k, estimate, confidence, settings);
    if (!frame) return std::unexpected(std::move(frame.error()));
    frames.push_back(*frame);
    if (progress && (k + 1 == frame_count || (k + 1) % kYinProgressStride == 0)) {
      progress(k + 1, frame_count);
    }
  }

  if (sync_core::is_cancelled(cancel)) return std::unexpected(PitchAnalysisError::cancelled());
  // `samples` views this PCM, so it is moved only after the last window is cut.
  return finish_pitch_track(std::move(*pcm), DetectorId::Yin, std::move(frames), settings);
}

}  // namespace pitch_core

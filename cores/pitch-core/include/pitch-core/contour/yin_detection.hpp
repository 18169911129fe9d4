// YIN pitch detection ("Vocal YIN"): a source recording to a PitchTrack of detector Yin.
//
// The source becomes 16000 Hz analysis audio (analysis_preparation.hpp); every frame of
// 256 samples gets a window of W samples centred on its first sample (zeros beyond the
// audio), the YIN estimator's pitch for it (yin_estimator.hpp) and the detector's own
// confidence: how well the window repeats itself one period later. The frame assembly
// then decides voicing, level and positions, and the finished track gets the isolated-
// error repair when the settings ask for it.
//
// Threads: a run is single-threaded on the caller's thread and shares nothing with other
// runs; any number may run at once. The cancel token is polled once per frame; the
// progress callback is called on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// Frames done and frames in total.
using PitchProgress = std::function<void(std::size_t done, std::size_t total)>;

inline constexpr float kYinPowerThreshold = 0.01f;  // sum of the window's squared samples
inline constexpr std::size_t kYinProgressStride = 64;

// W: the smallest power of two at least ceil(48000 / min_hz) (computed in 32-bit float),
// never below 512. So 512 for min_hz >= 93.75, 1024 down to 46.875, 4096 at 16. A count
// that is NaN or below 2 gives 512; a huge one stops at 2^63.
std::size_t yin_window_length(float min_hz) noexcept;

// The estimator's clarity threshold: confidence_threshold clamped to 0.6..=0.95.
float yin_clarity_threshold(float confidence_threshold) noexcept;

// The detector's confidence in `frequency_hz` for a window at 16000 Hz: with the period
// P = 16000 / f (32-bit), 1 - sum (x - y)^2 / max(sum x^2 + y^2, 2^-52) over the window,
// where y is the window delayed by P samples (linear interpolation), clamped to 0..=1.
// 0 for a frequency that is not positive.
float yin_period_confidence(std::span<const float> window, float frequency_hz) noexcept;

// The pitch track of `source`, or:
// - InvalidInput "invalid pitch range, confidence or level threshold" for bad settings;
// - Cancelled when the token is set before the start, before any frame or after the last;
// - the preparation's or the frame assembly's error.
// Frames: max(1, floor(analysis samples / 256)). Progress: (0, n) before the first frame,
// then (k, n) after every 64th frame and (n, n) after the last. No partial track is
// returned on failure. An empty `progress` is allowed.
std::expected<PitchTrack, PitchAnalysisError> run_yin_detection(
    const pcm_core::AudioBuffer& source, const PitchDetectionSettings& settings,
    const sync_core::CancelToken& cancel, const PitchProgress& progress);

}  // namespace pitch_core

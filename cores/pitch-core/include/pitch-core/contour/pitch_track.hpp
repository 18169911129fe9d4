// PitchTrack and PitchDetectionSettings: the detected pitch of one source recording and
// the knobs both detectors take.
//
// A track holds one PitchFrame per analysis hop of the recording's analysis audio (mono,
// at `analysis_rate`). Units: pitches in Hz; `analysis_position` counts analysis samples;
// `source_position` and `source_frames` count source frames at `source_rate`; levels are
// dBFS of the analysis audio. Plain data without locking: copy it or share it read-only.
//
// All functions here are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "pitch-core/contour/pitch_analysis_error.hpp"

namespace pitch_core {

// Which detector made a track. Written as "swift-f0-v030" and "yin".
enum class DetectorId : std::uint8_t { SwiftF0 = 0, Yin = 1 };

// "swift-f0-v030" or "yin".
std::string_view detector_name(DetectorId id) noexcept;
// The detector written exactly as `name`, or nothing for any other text.
std::optional<DetectorId> detector_from_name(std::string_view name) noexcept;

struct PitchFrame {
  std::uint64_t analysis_position = 0;  // frame index x analysis_hop
  std::uint64_t source_position = 0;    // the same instant on the source clock (nearest frame)
  std::optional<double> raw_pitch_hz;   // the detector's estimate, also for unvoiced frames
  float raw_confidence = 0.0f;          // the detector's own confidence, 0..=1
  float confidence = 0.0f;              // raw_confidence, or 0 for a silent frame
  std::optional<float> pitch;           // present exactly when the frame is voiced
  float level_dbfs = -140.0f;           // RMS level around the frame, never below -140

  friend bool operator==(const PitchFrame&, const PitchFrame&) = default;
};

struct PitchTrack {
  DetectorId detector = DetectorId::Yin;
  std::uint32_t source_rate = 0;
  std::uint32_t analysis_rate = 16000;  // never 0 in a valid track
  std::uint64_t source_frames = 0;
  std::uint32_t analysis_hop = 256;
  std::vector<PitchFrame> frames;  // frame i covers analysis samples from i x analysis_hop

  friend bool operator==(const PitchTrack&, const PitchTrack&) = default;
};

// Field defaults are the settings of the application's background analysis.
struct PitchDetectionSettings {
  float min_hz = 46.875f;              // finite, at least 16, below max_hz
  float max_hz = 2093.75f;             // finite, at most 8000
  float confidence_threshold = 0.5f;   // 0..=1: below it a frame is unvoiced
  float min_level_dbfs = -65.0f;       // -140..=0: below it a frame is unvoiced
  bool repair_isolated_errors = true;  // isolated octave jumps and wild frames are repaired

  friend bool operator==(const PitchDetectionSettings&,
                         const PitchDetectionSettings&) = default;
};

// Success, or InvalidInput "invalid pitch range, confidence or level threshold" unless
// 16 <= min_hz < max_hz <= 8000 (both finite), 0 <= confidence_threshold <= 1 and
// -140 <= min_level_dbfs <= 0. Any NaN fails.
std::expected<void, PitchAnalysisError> validate_pitch_detection_settings(
    const PitchDetectionSettings& settings);

// The source frame of an analysis position: floor((analysis_position x source_rate +
// floor(analysis_rate / 2)) / analysis_rate) with a 128-bit numerator, i.e. the nearest
// source frame with an exact half rounding up. Nothing when analysis_rate is 0 or the
// quotient does not fit in 64 bits.
std::optional<std::uint64_t> pitch_source_position(std::uint64_t analysis_position,
                                                   std::uint32_t source_rate,
                                                   std::uint32_t analysis_rate) noexcept;

// What breaks a track's invariants, for callers that report it with their own reason.
enum class PitchTrackDefect : std::uint8_t {
  Geometry,  // hop 0, analysis rate 0, source_frames 0 or no frames
  Frame,     // some frame's positions, confidences, level or raw pitch
};

// The first defect found, or nothing for a valid track. Frame i must have
// analysis_position = i x hop (fitting in 64 bits), the source position of that
// (pitch_source_position) below source_frames, confidence and raw_confidence in 0..=1,
// a finite level and a raw pitch that is absent or finite and above 0. Frames are checked
// first to last. The voiced `pitch`, the detector and source_rate are not checked.
std::optional<PitchTrackDefect> find_pitch_track_defect(const PitchTrack& track) noexcept;

// Success, or InvalidInput with "invalid pitch track geometry" (Geometry) or
// "invalid pitch frame, level or sample position" (Frame).
std::expected<void, PitchAnalysisError> validate_pitch_track(const PitchTrack& track);

}  // namespace pitch_core

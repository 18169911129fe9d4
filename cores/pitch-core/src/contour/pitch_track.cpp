/*
 * Maps detectors to their stored names, checks detection settings, converts analysis positions to
 * source positions and validates finished tracks. Track validation recomputes each frame's
 * positions with the same conversion that frame building uses, so a change in its rounding changes
 * which tracks are accepted. Geometry is tested before any frame, because the frame checks depend
 * on the rates and hop.
 */
#include "pitch-core/contour/pitch_track.hpp"

#include <cmath>

#include "pcm-core/numeric.hpp"

namespace pitch_core {

std::string_view detector_name(DetectorId id) noexcept {
  switch (id) {
    case DetectorId::SwiftF0: return "swift-f0-v030";
    case DetectorId::Yin: return "yin";
  }
  return "yin";
}

// Exact, case-sensitive inverse of detector_name(); an unknown name gives nothing instead of
// falling back to yin.
std::optional<DetectorId> detector_from_name(std::string_view name) noexcept {
  if (name == "swift-f0-v030") return DetectorId::SwiftF0;
  if (name == "yin") return DetectorId::Yin;
  return std::nullopt;
}

std::expected<void, PitchAnalysisError> validate_pitch_detection_settings(
    const PitchDetectionSettings& s) {
  // Written as positive tests so that NaN fails every one of them.
  const bool ok = std::isfinite(s.min_hz) && std::isfinite(s.max_hz) && s.max_hz <= 8000.0f &&
                  s.min_hz < s.max_hz && s.min_hz >= 16.0f && s.confidence_threshold >= 0.0f &&
                  s.confidence_threshold <= 1.0f && s.min_level_dbfs >= -140.0f &&
                  s.min_level_dbfs <= 0.0f;
  if (!ok) return std::unexpected(PitchAnalysisError::invalid_input(kInvalidSettingsReason));
  return {};
}

std::optional<std::uint64_t> pitch_source_position(std::uint64_t analysis_position,
                                                   std::uint32_t source_rate,
                                                   std::uint32_t analysis_rate) noexcept {
  // Adding half the divisor rounds to the nearest source sample. Position 256 from rate 16000 to
  // 44100 is 705.6: (11289600 + 8000) / 16000 gives 706, where plain division would give 705.
  if (analysis_rate == 0) return std::nullopt;
  // (2^64 - 1) x (2^32 - 1) + 2^31 stays far below 2^128.
  const pcm_core::u128 numerator =
      static_cast<pcm_core::u128>(analysis_position) * source_rate + analysis_rate / 2;
  return pcm_core::narrow_u128<std::uint64_t>(numerator / analysis_rate);
}

namespace {

// NaN fails both comparisons, so it counts as outside the interval.
bool unit_interval(float v) noexcept { return v >= 0.0f && v <= 1.0f; }

// A frame's positions are fully determined by its index, so a dropped, repeated or reordered frame
// shows up as a mismatch here.
bool frame_ok(const PitchTrack& track, std::uint64_t index, const PitchFrame& f) noexcept {
  const auto expected_analysis = pcm_core::checked_mul<std::uint64_t>(index, track.analysis_hop);
  if (!expected_analysis || f.analysis_position != *expected_analysis) return false;
  const auto expected_source =
      pitch_source_position(*expected_analysis, track.source_rate, track.analysis_rate);
  if (!expected_source || f.source_position != *expected_source) return false;
  // The end is exclusive: with 1000 source frames, 999 is the last position accepted.
  if (f.source_position >= track.source_frames) return false;
  if (!unit_interval(f.confidence) || !unit_interval(f.raw_confidence)) return false;
  if (!std::isfinite(f.level_dbfs)) return false;
  if (f.raw_pitch_hz && !(std::isfinite(*f.raw_pitch_hz) && *f.raw_pitch_hz > 0.0)) return false;
  return true;
}

}  // namespace

std::optional<PitchTrackDefect> find_pitch_track_defect(const PitchTrack& track) noexcept {
  // An analysis rate of 0 would divide by zero in every source position.
  if (track.analysis_hop == 0 || track.analysis_rate == 0 || track.source_frames == 0 ||
      track.frames.empty()) {
    return PitchTrackDefect::Geometry;
  }
  // Stops at the first bad frame; the result tells the kind of defect, not the index.
  for (std::size_t i = 0; i < track.frames.size(); ++i) {
    if (!frame_ok(track, i, track.frames[i])) return PitchTrackDefect::Frame;
  }
  return std::nullopt;
}

std::expected<void, PitchAnalysisError> validate_pitch_track(const PitchTrack& track) {
  const auto defect = find_pitch_track_defect(track);
  if (!defect) return {};
  return std::unexpected(PitchAnalysisError::invalid_input(
      *defect == PitchTrackDefect::Geometry ? kInvalidTrackGeometryReason
                                            : kInvalidTrackFrameReason));
}

}  // namespace pitch_core

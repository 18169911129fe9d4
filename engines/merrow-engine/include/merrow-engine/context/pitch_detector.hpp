// The interface of the pitch detector the engine's detector slot holds. The pitch analysis
// (api/pitch_analysis) builds the YIN detector and the SwiftF0 one.
#pragma once

#include <expected>

#include "merrow-engine/context/detection_settings.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

// A pitch detector: its kind and the detection. Shared between analyses.
class PitchDetector {
 public:
  virtual ~PitchDetector() = default;
  virtual DetectorKind kind() const noexcept = 0;
  virtual std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError> detect(
      const pcm_core::AudioBuffer& audio, const pitch_core::PitchDetectionSettings& settings,
      const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress) = 0;
};

}  // namespace merrow_engine

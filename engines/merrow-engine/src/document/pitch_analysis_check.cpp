// Whether a stored analysis belongs to its audio asset.
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_tree.hpp"

namespace merrow_engine {

std::expected<void, ProjectError> validate_analysis_for_asset(const AnalysisResult& analysis,
                                                              const AudioAsset& asset) {
  // Identity and clocks first: a track of another recording is refused before its frames
  // are looked at. The digest text is compared byte for byte, so case matters.
  const bool same_source =
      analysis.asset == asset.id && analysis.fingerprint == asset.fingerprint &&
      analysis.pitch.source_rate == asset.sample_rate &&
      analysis.notes.rate == asset.sample_rate &&
      analysis.pitch.source_frames == asset.source_frames &&
      analysis.notes.source_frames == asset.source_frames;
  if (!same_source) return std::unexpected(ProjectError::invalid(std::string(kAnalysisMismatchText)));
  if (auto track = pitch_core::validate_pitch_track(analysis.pitch); !track) {
    return std::unexpected(ProjectError::invalid(track.error().display()));
  }
  if (auto notes = pitch_core::validate_note_sequence(analysis.notes); !notes) {
    return std::unexpected(ProjectError::from(notes.error()));
  }
  return {};
}

}  // namespace merrow_engine

/*
 * Builds default render and export settings and checks them against the project's limits. The
 * constructors take any rate as given, so a range check happens only when the validators are
 * called.
 */
#include "merrow-engine/document/project_settings.hpp"

namespace merrow_engine {

namespace {

bool project_rate_ok(std::uint32_t rate) noexcept {
  // Both bounds are inclusive.
  return rate >= kMinProjectSampleRate && rate <= kMaxProjectSampleRate;
}

}  // namespace

RenderSettings new_render_settings(std::uint32_t sample_rate) noexcept {
  return {sample_rate, RenderQuality::Final, RenderEngine::Natural};
}

ExportSettings new_export_settings(std::uint32_t sample_rate) noexcept {
  return {sample_rate, ExportFormat::audio(codec_core::AudioExportFormat::WavFloat),
          codec_core::Dither::none()};
}

harmony_core::TargetRules effective_target_rules(const TuningSettings& tuning) {
  // Rules set in the tuning replace the defaults as a whole; the two are not merged.
  return tuning.rules ? *tuning.rules : harmony_core::default_target_rules();
}

std::expected<void, ProjectError> validate_render_settings(const RenderSettings& render) {
  if (!project_rate_ok(render.sample_rate)) {
    return std::unexpected(ProjectError::invalid(std::string(kSampleRateText)));
  }
  return {};
}

std::expected<void, ProjectError> validate_export_settings(const ExportSettings& exported) {
  if (!project_rate_ok(exported.sample_rate)) {
    return std::unexpected(ProjectError::invalid(std::string(kSampleRateText)));
  }
  // The encoding is consulted only for audio exports, so other kinds never count as integer PCM.
  const bool integer_pcm =
      exported.format.kind == ExportFormat::Kind::Audio &&
      exported.format.encoding != codec_core::AudioExportFormat::WavFloat;
  // TPDF dither is refused for float WAV and for exports that are not audio; without it, either
  // passes.
  if (exported.dither.tpdf && !integer_pcm) {
    return std::unexpected(ProjectError::invalid(std::string(kDitherText)));
  }
  return {};
}

}  // namespace merrow_engine
